#pragma once

// A loopback port that takes TCP connections and never answers, as a stalled
// middlebox or captive portal: a TLS handshake, a proxy's tunnel or a WebSocket
// upgrade sent there waits for good. The kernel completes the connections (as
// many as its queue holds) and nothing ever reads them; they are cut when the
// object goes. A full port's queue is full from the start, so the kernel drops
// every connection request and a TCP connect to it waits for good too.
// It listens on 127.0.0.1 by default; another loopback address (::1) and a
// given port make one address of a name answer nothing at all.

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::fake {

class SilentPort {
 public:
  enum class Queue { Open, Full };
  // Throws boost::system::system_error when the address and port cannot be bound.
  explicit SilentPort(Queue queue = Queue::Open, std::string_view address = "127.0.0.1",
                      std::uint16_t port = 0);
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  std::string url(std::string_view scheme = "http") const;  // "<scheme>://127.0.0.1:<port>", "[::1]"
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  int filler_ = -1;   // the one connection a full queue holds
  std::string host_;  // as in an address: IPv6 in brackets
  std::uint16_t port_ = 0;
};

}  // namespace velmora::fake
