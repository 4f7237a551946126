#include "silent_port.hpp"

#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace velmora::fake {

namespace net = boost::asio;
using tcp = net::ip::tcp;

SilentPort::SilentPort(Queue queue, std::string_view address, std::uint16_t port) {
  net::io_context io;
  const tcp::endpoint loopback(net::ip::make_address(address), port);
  host_ = loopback.address().is_v6() ? "[" + std::string(address) + "]" : std::string(address);
  tcp::acceptor acceptor(io, loopback.protocol());
  acceptor.bind(loopback);
  // A queue of no place takes one connection, then drops every further request.
  acceptor.listen(queue == Queue::Full ? 0 : net::socket_base::max_listen_connections);
  port_ = acceptor.local_endpoint().port();
  if (queue == Queue::Full) {
    tcp::socket filler(io);
    filler.connect({loopback.address(), port_});
    filler_ = filler.release();
  }
  fd_ = acceptor.release();  // still listening, never accepting
}

SilentPort::~SilentPort() {
  if (filler_ >= 0) ::close(filler_);
  ::close(fd_);
}

std::string SilentPort::url(std::string_view scheme) const {
  return std::string(scheme) + "://" + host_ + ":" + std::to_string(port_);
}

}  // namespace velmora::fake
