#include "silent_port.hpp"

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace velmora::fake {

SilentPort::SilentPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  port_ = acceptor.local_endpoint().port();
  fd_ = acceptor.release();  // still listening, never accepting
}

SilentPort::~SilentPort() { ::close(fd_); }

std::string SilentPort::url(std::string_view scheme) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace velmora::fake
