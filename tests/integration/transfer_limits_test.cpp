// Stalled and hostile servers: no platform request waits forever or holds
// memory without bound, a slow but live server is never cut off by the silence
// limit, and the next request works. The limits are shortened here; the program
// keeps 30 s, 120 s, 5 min and 8 MiB.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/manual_clock.hpp"
#include "../support/temp_config.hpp"
#include "config.hpp"
#include "dashboard.hpp"
#include "fake_platform.hpp"
#include "platform/memory_credential_store.hpp"
#include "poller.hpp"
#include "session.hpp"
#include "shell/testing/fake_app.hpp"
#include "theme.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using fake::FakePlatform;
using fake::Script;
using Misbehaviour = Script::Misbehaviour;

const auto kAccount = FakePlatform::demo_account();
constexpr const char* kSilence = "Erreur réseau: aucune donnée reçue depuis 2 s";
constexpr const char* kTooLarge = "Erreur réseau: réponse trop volumineuse (plus de 256 Kio)";
constexpr const char* kTooLong = "Erreur réseau: requête trop longue (plus de 5 s)";

class TransferLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_platform_limits({.connect_timeout = 2s, .silence_limit = 2s, .max_body_bytes = 256 * 1024});
    platform.start();
  }
  void TearDown() override { set_platform_limits(defaults); }

  PelmoClient signed_in_client() {
    auto client = PelmoClient::create(platform.url());
    EXPECT_TRUE(client);
    client->restore_cookies("oneSessionId=" + platform.open_session(kAccount));
    return *client;
  }

  const shell::TransferLimits defaults = platform_limits();
  testing::TempConfigHome config_home;
  FakePlatform platform;
  std::ostringstream diagnostics;
};

Script misbehave(Misbehaviour misbehaviour) { return Script{.misbehaviour = misbehaviour}; }

// A line of headers, then a byte of body, every 300 ms: the server never falls silent
// for the silence limit, and only the bound on the whole request ends it.
const Script kTrickle{.misbehaviour = Misbehaviour::Trickle, .pause = std::chrono::milliseconds(300)};
const shell::TransferLimits kWithWholeBound{
    .connect_timeout = 2s, .silence_limit = 2s, .duration_limit = 5s, .max_body_bytes = 256 * 1024};

TEST_F(TransferLimitsTest, SignInOnAHungOrTricklingPlatformEndsWithTheNetworkError) {
  set_platform_limits(kWithWholeBound);
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    Script answer;
    const char* message;
  };
  const Case cases[] = {
      {"sign-in hangs", "POST", "/auth/login", misbehave(Misbehaviour::Hang), kSilence},
      {"user record hangs", "GET", "/auth/oauth2/userinfo", misbehave(Misbehaviour::Hang), kSilence},
      {"user record trickles", "GET", "/auth/oauth2/userinfo", kTrickle, kTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform.script(c.method, c.path, c.answer);
    platform::MemoryCredentialStore store;
    SessionState state;
    const auto stalled = login(state, store, platform.url(), kAccount.email, kAccount.password);
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().is<AppError::Network>());
    EXPECT_EQ(stalled.error().message(), c.message);
    EXPECT_FALSE(state.current());

    platform.clear_scripts();
    EXPECT_TRUE(login(state, store, platform.url(), kAccount.email, kAccount.password));
  }
}

// At start-up the page waits on the restore: a trickling platform must give it
// "no session", so that the sign-in screen replaces "Chargement…". The stored
// session is kept and comes back once the platform answers again.
TEST_F(TransferLimitsTest, ARestoreAgainstATricklingPlatformEndsWithoutASession) {
  set_platform_limits(kWithWholeBound);
  platform::MemoryCredentialStore store;
  SessionState signed_in;
  ASSERT_TRUE(login(signed_in, store, platform.url(), kAccount.email, kAccount.password));

  platform.script("GET", "/auth/oauth2/userinfo", kTrickle);
  SessionState first_start;
  EXPECT_FALSE(restore_session(first_start, store));
  EXPECT_FALSE(first_start.current());

  platform.clear_scripts();
  SessionState next_start;
  EXPECT_TRUE(restore_session(next_start, store));
  EXPECT_TRUE(next_start.current());
}

TEST_F(TransferLimitsTest, ConcurrencyPollerGoesOnAtItsNextIntervalAfterAHungRequest) {
  UserPreferences prefs;
  prefs.poll_interval_secs = 40;
  ASSERT_TRUE(write_preferences(prefs));
  auto app = shell::testing::FakeApp::create();
  auto sessions = std::make_shared<SessionState>();
  sessions->replace(Session{signed_in_client(), *parse_user_info(kAccount.user.dump()), platform.url()});
  app->manage(sessions);
  platform.script("GET", "/timeline/lastNotifications", misbehave(Misbehaviour::Hang));

  testing::ManualClock manual(testing::at(2026, 3, 16, 10, 0));
  std::jthread loop([&](std::stop_token stop) { poll_loop(app, stop, manual.clock()); });
  ASSERT_TRUE(manual.wait_for_sleepers(1));
  ASSERT_EQ(app->emitted().size(), 1u);
  EXPECT_NE(app->emitted()[0].payload_json.find(R"("notifications":[])"), std::string::npos);
  EXPECT_EQ(app->emitted()[0].payload_json.find(R"("chat_rooms":[])"), std::string::npos);

  platform.clear_scripts();
  manual.advance(40s);
  ASSERT_TRUE(testing::wait_until([&] { return manual.requested_sleeps().size() == 2; },
                                  "the poller to sleep again"));
  EXPECT_EQ(manual.requested_sleeps(), (std::vector<std::chrono::seconds>{40s, 40s}));
  ASSERT_EQ(app->emitted().size(), 2u);
  EXPECT_EQ(app->emitted()[1].payload_json.find(R"("notifications":[])"), std::string::npos);
  EXPECT_TRUE(sessions->current());
  loop.request_stop();
}

TEST_F(TransferLimitsTest, EndlessAnswersEndAtTheCapAndTheNextRequestWorks) {
  const PelmoClient client = signed_in_client();
  SessionState state;
  state.replace(Session{client, *parse_user_info(kAccount.user.dump()), platform.url()});
  const auto user_record = [&] {
    const auto user = fetch_user_info(client);
    return user ? user->user_id : user.error().message();
  };
  const auto notifications = [&] {
    return fetch_dashboard(state, local_now, diagnostics)->notifications.size();
  };
  const std::size_t all_notifications = notifications();
  ASSERT_GT(all_notifications, 0u);

  struct Case {
    const char* what;
    const char* path;
    std::function<void()> endless;  // expectations while the answer has no end
    std::function<void()> healthy;  // and once it is served again
  };
  const Case cases[] = {
      {"skin", "/skin", [&] { EXPECT_EQ(get_pelmo_theme(platform.url()), PelmoTheme{}); },
       [&] { EXPECT_TRUE(get_pelmo_theme(platform.url()).primary_color); }},
      {"theme file", "/assets/themes/*",
       [&] {
         const auto theme = get_pelmo_theme(platform.url());
         EXPECT_TRUE(theme.skin);
         EXPECT_FALSE(theme.primary_color);
       },
       [&] { EXPECT_TRUE(get_pelmo_theme(platform.url()).primary_color); }},
      {"user record", "/auth/oauth2/userinfo", [&] { EXPECT_EQ(user_record(), kTooLarge); },
       [&] { EXPECT_EQ(user_record(), kAccount.user["userId"]); }},
      {"dashboard part", "/timeline/lastNotifications", [&] { EXPECT_EQ(notifications(), 0u); },
       [&] { EXPECT_EQ(notifications(), all_notifications); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform.script("GET", c.path, misbehave(Misbehaviour::EndlessBody));
    c.endless();
    platform.clear_scripts();
    c.healthy();
  }
  EXPECT_TRUE(state.current());
}

TEST_F(TransferLimitsTest, ASlowButLiveAnswerIsNeverCutOff) {
  // Ten pieces 600 ms apart: the whole answer takes longer than the silence limit.
  platform.script("GET", "/auth/oauth2/userinfo", {.misbehaviour = Misbehaviour::SlowBody, .pause = 600ms});
  const auto user = fetch_user_info(signed_in_client());
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_EQ(user->user_id, kAccount.user["userId"]);
}

TEST_F(TransferLimitsTest, AConnectionAttemptGivesUp) {
  // A listener whose queue is full: the kernel drops further connection attempts unanswered.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int queued = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&address), length), 0);

  const auto client = PelmoClient::create("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  ASSERT_TRUE(client);
  const auto user = fetch_user_info(*client);
  ASSERT_FALSE(user);
  EXPECT_TRUE(user.error().is<AppError::Network>());
  EXPECT_NE(user.error().message().find("Timeout was reached"), std::string::npos) << user.error().message();
  ::close(queued);
  ::close(listener);
}

}  // namespace
}  // namespace velmora
