// The chat's TCP connect over several addresses, on loopback: addresses that refuse,
// addresses that drop every packet (a port whose queue is full) and addresses that
// listen, in the order the resolver gave them.

#include <gtest/gtest.h>

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/wait.hpp"
#include "silent_port.hpp"
#include "tcp_connect.hpp"

namespace velmora {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using boost::system::error_code;

enum class Peer { Listens, Refuses, DropsPackets };

// One loopback address and port that behaves as asked.
class Address {
 public:
  Address(asio::io_context& io, Peer peer, const std::string& host) {
    const tcp::endpoint any_port(asio::ip::make_address(host), 0);
    if (peer == Peer::DropsPackets) {
      silent_.emplace(fake::SilentPort::Queue::Full, host);
      endpoint_ = {any_port.address(), silent_->port()};
      return;
    }
    if (peer == Peer::Listens) {
      acceptor_.emplace(io, any_port);
      endpoint_ = acceptor_->local_endpoint();
      return;
    }
    // Bound, so no one else takes the port, but not listening: a connect is refused.
    bound_.emplace(io, any_port.protocol());
    bound_->bind(any_port);
    endpoint_ = bound_->local_endpoint();
  }
  const tcp::endpoint& endpoint() const { return endpoint_; }

 private:
  std::optional<fake::SilentPort> silent_;
  std::optional<tcp::acceptor> acceptor_;
  std::optional<tcp::socket> bound_;
  tcp::endpoint endpoint_;
};

struct Outcome {
  std::optional<tcp::endpoint> peer;  // the connected socket's
  error_code error;
};

Outcome run_connect(asio::io_context& io, TcpConnector& connector, std::vector<tcp::endpoint> endpoints,
                    std::chrono::steady_clock::duration limit, bool cancel_at_once = false) {
  std::optional<Outcome> outcome;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          auto socket = co_await connector.connect(std::move(endpoints), limit);
          outcome = Outcome{socket.remote_endpoint(), {}};
        } catch (const boost::system::system_error& e) {
          outcome = Outcome{std::nullopt, e.code()};
        }
      },
      asio::detached);
  // Runs after the connect has started its first attempt.
  if (cancel_at_once) asio::post(io, [&] { connector.cancel(); });
  io.restart();
  io.run();
  return outcome.value_or(Outcome{std::nullopt, asio::error::interrupted});
}

TEST(TcpConnect, TheFirstAddressToConnectWinsWhateverTheOthersDo) {
  struct Case {
    std::string label;
    std::vector<std::pair<Peer, std::string>> addresses;  // as the resolver gives them
    std::optional<std::size_t> winner;                    // of `addresses`
    error_code error;
    std::chrono::milliseconds attempt_delay = connect_attempt_delay;
    bool cancel = false;
  };
  const auto bound = testing::wait_bound();
  const std::vector<Case> cases = {
      {"one address that listens", {{Peer::Listens, "127.0.0.1"}}, 0, {}},
      {"the first drops packets, the next address listens",
       {{Peer::DropsPackets, "127.0.0.1"}, {Peer::Listens, "127.0.0.1"}},
       1,
       {}},
      {"IPv6 drops packets, IPv4 listens",
       {{Peer::DropsPackets, "::1"}, {Peer::Listens, "127.0.0.1"}},
       1,
       {}},
      {"IPv4 drops packets, IPv6 listens",
       {{Peer::DropsPackets, "127.0.0.1"}, {Peer::Listens, "::1"}},
       1,
       {}},
      {"two of the first family drop packets, the second family listens",
       {{Peer::DropsPackets, "::1"}, {Peer::DropsPackets, "::1"}, {Peer::Listens, "127.0.0.1"}},
       2,
       {}},
      {"the other family is tried second, before the first family's next address",
       {{Peer::DropsPackets, "::1"}, {Peer::Listens, "::1"}, {Peer::Listens, "127.0.0.1"}},
       2,
       {}},
      // With a delay longer than the whole bound, only a failure can start the next attempt.
      {"a refusal starts the next attempt at once",
       {{Peer::Refuses, "::1"}, {Peer::Refuses, "127.0.0.1"}, {Peer::Listens, "::1"}},
       2,
       {},
       24h},
      {"every address refuses: the last refusal",
       {{Peer::Refuses, "::1"}, {Peer::Refuses, "127.0.0.1"}},
       std::nullopt,
       asio::error::connection_refused,
       24h},
      {"every address drops packets: the bound",
       {{Peer::DropsPackets, "::1"}, {Peer::DropsPackets, "127.0.0.1"}},
       std::nullopt,
       boost::beast::error::timeout},
      {"no address", {}, std::nullopt, asio::error::not_found},
      {"cancelled",
       {{Peer::DropsPackets, "127.0.0.1"}},
       std::nullopt,
       asio::error::operation_aborted,
       24h,
       true},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    std::vector<std::unique_ptr<Address>> addresses;
    std::vector<tcp::endpoint> endpoints;
    for (const auto& [peer, host] : c.addresses) {
      endpoints.push_back(addresses.emplace_back(std::make_unique<Address>(io, peer, host))->endpoint());
    }
    // Every address answers nothing: give up soon rather than at the tests' bound.
    const bool all_silent = !c.addresses.empty() && std::ranges::all_of(c.addresses, [](const auto& address) {
      return address.first == Peer::DropsPackets;
    });
    TcpConnector connector(io.get_executor(), c.attempt_delay);

    const auto outcome =
        run_connect(io, connector, endpoints, all_silent && !c.cancel ? 1s : bound, c.cancel);

    EXPECT_EQ(outcome.error, c.error) << c.label << ": " << outcome.error.message();
    if (c.winner) {
      ASSERT_TRUE(outcome.peer) << c.label;
      EXPECT_EQ(*outcome.peer, endpoints[*c.winner]) << c.label;
    } else {
      EXPECT_FALSE(outcome.peer) << c.label;
    }
  }
}

TEST(TcpConnect, AConnectorServesOneConnectAfterAnother) {
  asio::io_context io;
  Address silent(io, Peer::DropsPackets, "::1");
  Address refusing(io, Peer::Refuses, "127.0.0.1");
  Address listening(io, Peer::Listens, "127.0.0.1");
  TcpConnector connector(io.get_executor());

  const auto refused = run_connect(io, connector, {refusing.endpoint()}, testing::wait_bound());
  EXPECT_EQ(refused.error, asio::error::connection_refused);
  // A cancel with nothing under way changes nothing for the next connect.
  connector.cancel();
  const auto connected =
      run_connect(io, connector, {silent.endpoint(), listening.endpoint()}, testing::wait_bound());
  EXPECT_FALSE(connected.error) << connected.error.message();
  EXPECT_EQ(connected.peer, listening.endpoint());
}

// A cancel in the window where an attempt has connected and decided the race, but the
// connect has not yet resumed its caller: the socket never reaches the caller.
TEST(TcpConnect, ACancelAfterTheWinningAttemptButBeforeTheCallerResumesClosesTheWinner) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  TcpConnector connector(io.get_executor(), 24h);
  const std::vector<tcp::endpoint> listening{acceptor.local_endpoint()};
  bool awaiting = false;
  std::optional<tcp::socket> won;
  std::optional<error_code> error;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        awaiting = true;
        try {
          won = co_await connector.connect(listening, testing::wait_bound());
          error = error_code{};
        } catch (const boost::system::system_error& e) {
          error = e.code();
        }
      },
      asio::detached);
  // The coroutine starts the attempt and waits, within one handler.
  while (!awaiting) ASSERT_EQ(io.run_one(), 1u);
  // The only handler due next is the attempt's: it connects and decides the race.
  ASSERT_EQ(io.run_one(), 1u);
  ASSERT_FALSE(error) << "the caller resumed already";

  connector.cancel();
  io.run();

  ASSERT_TRUE(error);
  ASSERT_EQ(*error, asio::error::operation_aborted) << error->message();
  ASSERT_FALSE(won);
  // The peer sees the connection closed, not held by anyone.
  tcp::socket peer = acceptor.accept();
  char byte;
  error_code read;
  peer.read_some(asio::buffer(&byte, 1), read);
  EXPECT_EQ(read, asio::error::eof) << read.message();
}

}  // namespace
}  // namespace velmora
