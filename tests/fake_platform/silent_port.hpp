#pragma once

// A loopback port that takes TCP connections and never answers, as a stalled
// middlebox or captive portal: a TLS handshake, a proxy's tunnel or a WebSocket
// upgrade sent there waits for good. The kernel completes the connections (as
// many as its queue holds) and nothing ever reads them; they are cut when the
// object goes.

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::fake {

class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  std::string url(std::string_view scheme = "http") const;  // "<scheme>://127.0.0.1:<port>"

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace velmora::fake
