#include "tcp_connect.hpp"

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <cstdint>
#include <list>
#include <optional>

namespace velmora {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::vector<tcp::endpoint> connection_order(const std::vector<tcp::endpoint>& resolved) {
  if (resolved.empty()) return {};
  const bool first_is_v6 = resolved.front().address().is_v6();
  std::vector<tcp::endpoint> first;
  std::vector<tcp::endpoint> second;
  for (const auto& endpoint : resolved)
    (endpoint.address().is_v6() == first_is_v6 ? first : second).push_back(endpoint);
  std::vector<tcp::endpoint> order;
  order.reserve(resolved.size());
  for (std::size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
    if (i < first.size()) order.push_back(first[i]);
    if (i < second.size()) order.push_back(second[i]);
  }
  return order;
}

// The attempts of one connect step. All of it runs on the one executor, so nothing is locked;
// each handler holds the race, so it lives until the last of them has run.
struct TcpConnector::Race : std::enable_shared_from_this<Race> {
  using Attempts = std::list<tcp::socket>;  // a list: each handler keeps its element's place

  Race(asio::any_io_executor executor, std::vector<tcp::endpoint> order, std::chrono::milliseconds delay)
      : executor(executor), order(std::move(order)), delay(delay), next_timer(executor), bound(executor) {}

  asio::any_io_executor executor;
  const std::vector<tcp::endpoint> order;
  const std::chrono::milliseconds delay;
  std::size_t next = 0;  // the next address of `order` to try
  Attempts attempts;     // those in flight
  asio::steady_timer next_timer;
  std::uint64_t next_timer_armings = 0;  // so a wait that completed just before a re-arming is ignored
  asio::steady_timer bound;              // the whole step: the caller waits on it, a decision cancels it
  std::optional<tcp::socket> winner;
  error_code error = asio::error::not_found;  // the last failure; as asio's own connect says of no address
  bool decided = false;

  // Starts the next address that can be tried, and the delay after which the one after follows.
  void start_next() {
    while (next < order.size()) {
      const tcp::endpoint endpoint = order[next++];
      const auto attempt = attempts.emplace(attempts.end(), executor);
      error_code opened;
      attempt->open(endpoint.protocol(), opened);
      if (opened) {  // e.g. a family this host does not have
        error = opened;
        attempts.erase(attempt);
        continue;
      }
      attempt->async_connect(endpoint, [self = shared_from_this(), attempt](const error_code& ec) {
        self->attempt_done(attempt, ec);
      });
      next_timer.expires_after(delay);
      next_timer.async_wait([self = shared_from_this(), arming = ++next_timer_armings](const error_code& ec) {
        if (!ec && !self->decided && arming == self->next_timer_armings) self->start_next();
      });
      return;
    }
    if (attempts.empty()) decide();
  }

  void attempt_done(Attempts::iterator attempt, const error_code& ec) {
    if (decided) return;  // closed by the decision: the element is gone
    if (!ec) {
      winner = std::move(*attempt);
      attempts.erase(attempt);
      decide();
      return;
    }
    error = ec;
    attempts.erase(attempt);
    start_next();  // a failure need not wait for the delay
  }

  void decide() {
    decided = true;
    attempts.clear();  // closes the others; their handlers see `decided`
    next_timer.cancel();
    bound.cancel();
  }
};

TcpConnector::TcpConnector(asio::any_io_executor executor, std::chrono::milliseconds attempt_delay)
    : executor_(std::move(executor)), attempt_delay_(attempt_delay) {}

asio::awaitable<tcp::socket> TcpConnector::connect(std::vector<tcp::endpoint> endpoints,
                                                   std::chrono::steady_clock::duration limit) {
  auto race = std::make_shared<Race>(executor_, connection_order(endpoints), attempt_delay_);
  running_ = race;
  race->bound.expires_after(limit);
  race->start_next();
  if (!race->decided) {
    error_code ignored;  // expired: the limit; cancelled: decided
    co_await race->bound.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (!race->decided) {
      race->error = boost::beast::error::timeout;
      race->decide();
    }
  }
  // Taken out of the race, so a later cancel() leaves the caller's socket alone.
  auto winner = std::exchange(race->winner, std::nullopt);
  if (!winner) throw boost::system::system_error(race->error);
  co_return std::move(*winner);
}

void TcpConnector::cancel() {
  const auto race = running_.lock();
  if (!race) return;
  race->error = asio::error::operation_aborted;
  // A race already decided may not have resumed its caller yet: its winner is closed unused.
  race->winner.reset();
  if (!race->decided) race->decide();
}

}  // namespace velmora
