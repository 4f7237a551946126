#pragma once

// A small HTTP proxy on a loopback port, as a school network would put between
// the program and the platform: CONNECT opens a tunnel (answered with
// "HTTP/1.1 200 Connection established"), and a request in absolute form
// ("GET http://host:port/path") is forwarded. It records the request line of
// each. Given the Proxy-Authorization value it requires, it answers any other
// request "407 Proxy Authentication Required". Tunnels may be held: their CONNECT is
// read and recorded, its answer waits until they are released. Threads: one accepting thread,
// one per connection (two while tunnelling); stop() (also the destructor) cuts
// every connection and joins them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::fake {

class HttpProxy {
 public:
  // Listens on 127.0.0.1, an ephemeral port.
  explicit HttpProxy(std::optional<std::string> required_authorization = std::nullopt);
  ~HttpProxy();
  HttpProxy(const HttpProxy&) = delete;
  HttpProxy& operator=(const HttpProxy&) = delete;

  void stop();
  std::string url() const;  // "http://127.0.0.1:<port>"
  // "CONNECT 127.0.0.1:4431", "GET http://127.0.0.1:8080/skin", in arrival order.
  std::vector<std::string> seen() const;
  // From now on each CONNECT waits, unanswered, until release_tunnels() (or stop()).
  void hold_tunnels();
  // Lets the held tunnels go on (connect to their server, answer, carry bytes) and no longer holds.
  void release_tunnels();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::fake
