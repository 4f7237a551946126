#pragma once

// Opening a TCP connection to a name with several addresses, as RFC 8305 ("Happy
// Eyeballs") describes: one address first, then the next whenever the one before has
// neither connected nor failed within a short delay, or at once when it fails; the
// first to connect wins and the others are closed. An address that drops
// every packet then costs that delay, not the whole connect step.

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <vector>

namespace velmora {

// The delay before the next address is tried alongside: within the RFC's bounds
// (100 ms to 2 s), a little under the 250 ms it suggests as a fixed default.
inline constexpr std::chrono::milliseconds connect_attempt_delay{200};

// The resolver's addresses in the order they are tried: each family keeps the resolver's
// order, and the two alternate, starting with the family of the first address.
std::vector<boost::asio::ip::tcp::endpoint> connection_order(
    const std::vector<boost::asio::ip::tcp::endpoint>& resolved);

// One connect step at a time, on the connection's own executor (no thread of its own).
class TcpConnector {
 public:
  explicit TcpConnector(boost::asio::any_io_executor executor,
                        std::chrono::milliseconds attempt_delay = connect_attempt_delay);
  TcpConnector(const TcpConnector&) = delete;
  TcpConnector& operator=(const TcpConnector&) = delete;

  // Tries `endpoints` in connection_order and gives the first socket that connects.
  // Throws boost::system::system_error: beast's timeout once `limit` has passed without a
  // connection, operation_aborted after cancel(), otherwise the last attempt's error.
  boost::asio::awaitable<boost::asio::ip::tcp::socket> connect(
      std::vector<boost::asio::ip::tcp::endpoint> endpoints, std::chrono::steady_clock::duration limit);

  // Ends a connect under way at once: it throws operation_aborted, and a socket that has
  // connected but not yet been returned is closed. Nothing once the connect has returned.
  // Call it on the executor the connect runs on.
  void cancel();

 private:
  struct Race;
  boost::asio::any_io_executor executor_;
  std::chrono::milliseconds attempt_delay_;
  std::weak_ptr<Race> running_;
};

}  // namespace velmora
