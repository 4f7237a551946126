#include "silent_port.hpp"

#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace velmora::fake {

namespace net = boost::asio;
using tcp = net::ip::tcp;

SilentPort::SilentPort(Queue queue) {
  net::io_context io;
  const tcp::endpoint loopback(net::ip::make_address("127.0.0.1"), 0);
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
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace velmora::fake
