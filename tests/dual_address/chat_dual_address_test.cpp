// The chat connects to a platform, or a proxy, named by a host name with two
// addresses whose first (::1) drops every packet or refuses, as on a network whose
// IPv6 route is broken; and a session that goes while the name is being looked up
// never gets a connection. The name, "dual.velmora.test", exists only inside the
// namespace tests/with-dual-address-hosts runs this program in, whose hosts file
// is this program's own: a lease on it holds every lookup.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/manual_clock.hpp"
#include "../support/scoped_proxy_environment.hpp"
#include "../support/temp_config.hpp"
#include "../support/wait.hpp"
#include "chat_ws.hpp"
#include "config.hpp"
#include "fake_platform.hpp"
#include "http_proxy.hpp"
#include "platform/memory_credential_store.hpp"
#include "routes_chat.hpp"
#include "session.hpp"
#include "shell/testing/fake_app.hpp"
#include "silent_port.hpp"

namespace velmora {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

constexpr const char* kDualName = "dual.velmora.test";

// What the name's IPv6 address does on a given port.
enum class Ipv6 { DropsPackets, Refuses };

// Makes [::1]:port behave as asked, the IPv4 side of the port being someone else's.
// Empty when that port is taken on ::1.
struct Ipv6Side {
  std::optional<fake::SilentPort> silent;
  std::optional<tcp::socket> bound;  // not listening: a connect is refused

  static std::unique_ptr<Ipv6Side> occupy(asio::io_context& io, Ipv6 behaviour, std::uint16_t port) {
    auto side = std::make_unique<Ipv6Side>();
    try {
      if (behaviour == Ipv6::DropsPackets) {
        side->silent.emplace(fake::SilentPort::Queue::Full, "::1", port);
      } else {
        side->bound.emplace(io, tcp::v6());
        side->bound->bind({asio::ip::make_address("::1"), port});
      }
    } catch (const boost::system::system_error&) {
      return nullptr;
    }
    return side;
  }
};

// Starts a server on a fresh IPv4 loopback port (`start` gives the port) until that port is
// free on ::1 too, where it makes the IPv6 side behave as asked. Empty after ten tries.
template <class Start>
std::unique_ptr<Ipv6Side> on_both_sides(asio::io_context& io, Ipv6 behaviour, Start start) {
  std::unique_ptr<Ipv6Side> side;
  for (int tries = 0; !side && tries < 10; ++tries) side = Ipv6Side::occupy(io, behaviour, start());
  return side;
}

// Holds every lookup of a name while it lives: a write lease on the hosts file makes each
// opening of it wait until the lease is let go (or the kernel's lease-break-time has passed).
class HeldLookups {
 public:
  HeldLookups() : hosts_(::open("/etc/hosts", O_RDONLY | O_CLOEXEC)) {
    // The kernel tells the lease's holder of a waiting opening by a signal: SIGURG, ignored by default.
    held_ =
        hosts_ >= 0 && ::fcntl(hosts_, F_SETSIG, SIGURG) == 0 && ::fcntl(hosts_, F_SETLEASE, F_WRLCK) == 0;
  }
  ~HeldLookups() {
    release();
    if (hosts_ >= 0) ::close(hosts_);
  }
  HeldLookups(const HeldLookups&) = delete;
  HeldLookups& operator=(const HeldLookups&) = delete;

  bool held() const { return held_; }
  // A lookup has begun: it waits to open the hosts file.
  bool awaited() const { return ::fcntl(hosts_, F_GETLEASE) != F_WRLCK; }
  void release() {
    if (held_) ::fcntl(hosts_, F_SETLEASE, F_UNLCK);
    held_ = false;
  }

 private:
  int hosts_;
  bool held_ = false;
};

std::vector<std::string> resolved_addresses(const std::string& name) {
  asio::io_context io;
  tcp::resolver resolver(io);
  std::vector<std::string> addresses;
  boost::system::error_code ec;
  for (const auto& entry : resolver.resolve(name, "80", ec))
    addresses.push_back(entry.endpoint().address().to_string());
  return addresses;
}

TEST(ChatDualAddress, TheDualNameResolvesToIpv6ThenIpv4) {
  // As the chat resolves it: without this the tests below would prove nothing.
  EXPECT_EQ(resolved_addresses(kDualName), (std::vector<std::string>{"::1", "127.0.0.1"}))
      << "run this program under tests/with-dual-address-hosts, on a host with IPv6";
}

TEST(ChatDualAddress, ConcurrencyACallRingsWhenTheFirstAddressOfTheNameDoesNotAnswer) {
  struct Case {
    std::string label;
    Ipv6 platform_ipv6;
    std::optional<Ipv6> proxy_ipv6;  // through a proxy named by the dual name
  };
  const std::vector<Case> cases = {
      {"the platform's IPv6 address drops packets", Ipv6::DropsPackets, std::nullopt},
      {"the platform's IPv6 address refuses", Ipv6::Refuses, std::nullopt},
      {"the proxy's IPv6 address drops packets", Ipv6::Refuses, Ipv6::DropsPackets},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempConfigHome config_home;
    asio::io_context io;
    // Both sides of each port: a platform or proxy on IPv4, the case's behaviour on IPv6.
    std::unique_ptr<fake::FakePlatform> platform;
    const auto platform_ipv6 = on_both_sides(io, c.platform_ipv6, [&] {
      platform = std::make_unique<fake::FakePlatform>();
      platform->start();
      return platform->port();
    });
    ASSERT_TRUE(platform_ipv6) << "no port free on both 127.0.0.1 and ::1";
    fake::ChatSocket chat(*platform);
    chat.script({{{R"({"event":"call-started","startedBy":"other","roomId":"r1","voiceOnly":false})"}},
                 fake::ChatScript::End::Hold});
    std::unique_ptr<fake::HttpProxy> proxy;
    std::unique_ptr<Ipv6Side> proxy_ipv6;
    std::map<std::string, std::string> proxy_environment;
    std::string proxy_url;
    if (c.proxy_ipv6) {
      proxy_ipv6 = on_both_sides(io, *c.proxy_ipv6, [&] {
        proxy = std::make_unique<fake::HttpProxy>();
        return static_cast<std::uint16_t>(std::stoi(proxy->url().substr(proxy->url().rfind(':') + 1)));
      });
      ASSERT_TRUE(proxy_ipv6) << "no port free on both 127.0.0.1 and ::1";
      proxy_url = proxy->url().replace(proxy->url().find("127.0.0.1"), 9, kDualName);
      proxy_environment["http_proxy"] = proxy_url;
    }
    const testing::ScopedProxyEnvironment environment(proxy_environment);

    // Signed in through the platform client, which connects the way libcurl does.
    auto app = shell::testing::FakeApp::create();
    auto sessions = std::make_shared<SessionState>();
    app->manage(sessions);
    platform::MemoryCredentialStore store;
    const std::string authority = std::string(kDualName) + ":" + std::to_string(platform->port());
    const auto account = fake::FakePlatform::demo_account();
    const auto signed_in = login(*sessions, store, "http://" + authority, account.email, account.password);
    ASSERT_TRUE(signed_in) << signed_in.error().message();

    ::testing::internal::CaptureStderr();
    std::jthread loop([&](std::stop_token stop) { chat_ws_loop(app, stop); });
    const bool rang =
        app->wait_for([&] { return app->payloads_of("incoming-call").size() == 1; }, testing::wait_bound());
    loop.request_stop();
    loop.join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    app->stop_tasks();  // the call indicator's expiry

    EXPECT_TRUE(rang) << err;
    EXPECT_EQ(err.rfind("[chat-ws] connecté à ws://" + authority + "/chat/ws" +
                            (proxy ? " par le proxy " + proxy_url : "") + "\n",
                        0),
              0u)
        << err;
    EXPECT_EQ(app->payloads_of("incoming-call"),
              std::vector<std::string>{R"({"room_id":"r1","label":"Conversation","voice_only":false})"});
    EXPECT_EQ(app->notifications().size(), 1u);
    const auto connections = chat.connections();
    EXPECT_EQ(connections.size(), 1u);
    if (!connections.empty()) {
      EXPECT_EQ(connections[0].cookie, sessions->client()->cookie_header().value_or(""));
    }
    if (proxy) {
      const auto seen = proxy->seen();
      EXPECT_NE(std::find(seen.begin(), seen.end(), "CONNECT " + authority), seen.end());
    }
  }
}

// The session goes while the connection is being opened, held at one step; then that step goes on.
// The platform still knows the old cookie, so an upgrade carrying it would be taken. At the proxy's
// tunnel the watch closes the socket under way; during the lookup of the proxy's name there is no
// socket yet, and only the check of the session after that step stops the attempt.
TEST(ChatDualAddress, ConcurrencyAConnectionHeldOpenAcrossASignOutNeverOpensForTheOldSession) {
  enum class Held { Lookup, Tunnel };
  for (const Held held : {Held::Lookup, Held::Tunnel}) {
    for (const bool replaced : {false, true}) {
      SCOPED_TRACE(
          std::string(held == Held::Lookup ? "the lookup of the proxy's name" : "the proxy's tunnel") +
          ", then " + (replaced ? "a new sign-in" : "a sign-out"));
      testing::TempConfigHome config_home;
      UserPreferences prefs;  // calls ring the page only: no expiry task sleeps on the clock
      prefs.notifications.videoconference = false;
      ASSERT_TRUE(write_preferences(prefs));
      fake::FakePlatform platform;
      fake::ChatSocket chat(platform);
      platform.start();
      chat.script({{{R"({"event":"call-started","startedBy":"other","roomId":"r1","voiceOnly":false})"}},
                   fake::ChatScript::End::Hold});
      asio::io_context io;
      std::unique_ptr<fake::HttpProxy> proxy;
      const auto proxy_ipv6 = on_both_sides(io, Ipv6::Refuses, [&] {
        proxy = std::make_unique<fake::HttpProxy>();
        return static_cast<std::uint16_t>(std::stoi(proxy->url().substr(proxy->url().rfind(':') + 1)));
      });
      ASSERT_TRUE(proxy_ipv6) << "no port free on both 127.0.0.1 and ::1";
      const testing::ScopedProxyEnvironment environment(
          {{"http_proxy", proxy->url().replace(proxy->url().find("127.0.0.1"), 9, kDualName)}});

      auto app = shell::testing::FakeApp::create();
      auto sessions = std::make_shared<SessionState>();
      app->manage(sessions);
      // Signed in on the platform without a request: nothing looks a name up while lookups are held.
      const auto sign_in = [&] {
        const auto account = fake::FakePlatform::demo_account();
        const std::string cookie = "oneSessionId=" + platform.open_session(account);
        auto client = PelmoClient::create(platform.url());
        client->restore_cookies(cookie);
        sessions->replace(Session{*client, *parse_user_info(account.user.dump()), platform.url()});
        return cookie;
      };
      const std::string old_cookie = sign_in();
      testing::ManualClock manual(testing::at(2026, 3, 16, 10, 0));
      std::jthread loop;
      std::optional<HeldLookups> lookups;  // let go before the loop is joined, should a check end the case
      if (held == Held::Lookup) {
        ASSERT_TRUE(lookups.emplace().held())
            << "no lease on /etc/hosts: run this program in its own namespace";
      } else {
        proxy->hold_tunnels();
      }
      ::testing::internal::CaptureStderr();
      loop = std::jthread([&](std::stop_token stop) { chat_ws_loop(app, stop, manual.clock()); });
      ASSERT_TRUE(
          testing::wait_until([&] { return lookups ? lookups->awaited() : proxy->seen().size() == 1; },
                              "the opening to reach the held step"));

      const std::string new_cookie = replaced ? sign_in() : "";
      if (!replaced) sessions->clear();
      // The watch has queued its work on the connection's thread already: that runs before whatever the
      // held step does next.
      if (lookups) lookups->release();
      proxy->release_tunnels();
      ASSERT_TRUE(manual.wait_for_sleepers(1));  // the attempt has ended: the back-off
      if (replaced) {
        manual.advance(3s);
        ASSERT_TRUE(app->wait_for([&] { return app->payloads_of("incoming-call").size() == 1; },
                                  testing::wait_bound()));
      }
      loop.request_stop();
      loop.join();
      const std::string err = ::testing::internal::GetCapturedStderr();

      EXPECT_NE(err.find("session fermée ou remplacée, déconnexion"), std::string::npos) << err;
      const auto connections = chat.connections();
      for (const auto& connection : connections) EXPECT_NE(connection.cookie, old_cookie);
      // A tunnel only for the attempts that reached the proxy: the held one, and the new session's.
      EXPECT_EQ(proxy->seen().size(), std::size_t{held == Held::Tunnel} + std::size_t{replaced});
      if (replaced) {
        ASSERT_EQ(connections.size(), 1u);
        EXPECT_EQ(connections[0].cookie, new_cookie);
      } else {
        EXPECT_TRUE(connections.empty());
        EXPECT_TRUE(app->payloads_of("incoming-call").empty());
        EXPECT_EQ(err.find("connecté"), std::string::npos) << err;
      }
    }
  }
}

}  // namespace
}  // namespace velmora
