// The platform misbehaving at the transport level: every dashboard part still
// gets its outcome, the session is kept, a hung request blocks nothing else,
// and the poller goes on at its next interval.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/manual_clock.hpp"
#include "../support/temp_config.hpp"
#include "config.hpp"
#include "dashboard.hpp"
#include "fake_platform.hpp"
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

// Each test starts with a temporary config home, a running fake platform and a signed-in session,
// and fetch_dashboard writes its diagnostics into the stream.
class PlatformFaults : public ::testing::Test {
 protected:
  // Declared first, so it is built before and destroyed after the platform and the session state.
  testing::TempConfigHome config_home;
  FakePlatform platform;
  SessionState state;
  std::ostringstream diagnostics;

  void SetUp() override {
    // The platform must be running before sign_in, which needs its URL and opens a session on it.
    platform.start();
    sign_in();
  }

  // A failing ASSERT_TRUE here returns from sign_in only and marks the test failed; the test body
  // still runs.
  void sign_in() {
    auto client = PelmoClient::create(platform.url());
    ASSERT_TRUE(client);
    // The session id the platform hands out for the demo account is the cookie that authenticates
    // every later dashboard request.
    client->restore_cookies("oneSessionId=" + platform.open_session(FakePlatform::demo_account()));
    // The user comes from parsing the demo account's own JSON, and the dereference assumes that
    // parse succeeds.
    state.replace(
        Session{*client, *parse_user_info(FakePlatform::demo_account().user.dump()), platform.url()});
  }

  // The dashboard's four request paths as the platform logs them, in order.
  std::vector<std::string> paths() {
    // Clearing first leaves only this fetch's requests in the log.
    platform.clear_requests();
    const auto dashboard = fetch_dashboard(state, local_now, diagnostics);
    EXPECT_TRUE(dashboard);
    std::vector<std::string> out;
    // Each entry is "METHOD path", and callers split it again at the first space.
    for (const auto& r : platform.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
};

// Builds a script that sets only the misbehaviour.
Script misbehave(Misbehaviour misbehaviour) {
  Script script;
  script.misbehaviour = misbehaviour;
  return script;
}

// Builds a script that sets only the status code.
Script status(int code) {
  Script script;
  script.status = code;
  return script;
}

TEST_F(PlatformFaults, EachBrokenAnswerEmptiesItsPartOnlyAndKeepsTheSession) {
  // The order of the paths fixes the mapping used below: part 0 is the next course, 1 the
  // homework, 2 the notifications and 3 the chat rooms.
  const auto requests = paths();
  ASSERT_EQ(requests.size(), 4u);
  // An unbroken fetch is the reference, and its notifications and chat rooms must be non-empty so
  // an emptied part can be told from one that was always empty.
  const auto full = fetch_dashboard(state, local_now, diagnostics);
  ASSERT_TRUE(full);
  ASSERT_FALSE(full->notifications.empty());
  ASSERT_FALSE(full->chat_rooms.empty());

  // The labels name a connection cut in the middle of the body, a reply that is not HTTP, and an
  // HTTP 500.
  const std::vector<std::pair<std::string, Script>> faults = {
      {"coupure en plein corps", misbehave(Misbehaviour::CloseMidBody)},
      {"réponse qui n'est pas du HTTP", misbehave(Misbehaviour::Garbage)},
      {"erreur 500", status(500)},
  };
  for (std::size_t part = 0; part < requests.size(); ++part) {
    const auto space = requests[part].find(' ');
    const std::string method = requests[part].substr(0, space);
    std::string path = requests[part].substr(space + 1);
    // The courses path ends with the instants of the request, which move on between fetches.
    if (const auto courses = path.find("/courses/"); courses != std::string::npos)
      path = path.substr(0, courses) + "/courses/*";
    // Scripts are cleared before each case, so exactly one path misbehaves at a time.
    for (const auto& [label, script] : faults) {
      platform.clear_scripts();
      platform.script(method, path, script);
      const auto dashboard = fetch_dashboard(state, local_now, diagnostics);
      ASSERT_TRUE(dashboard) << label << " " << path;
      const std::string where = label + " " + path;
      // The next course is expected only when part 0 is intact and the reference had one; breaking
      // part 0 must leave none.
      EXPECT_EQ(dashboard->next_course.has_value(), part != 0 && full->next_course.has_value()) << where;
      // Only the broken part drops to zero, and every other part keeps the reference size; for
      // example, breaking part 1 empties homework and nothing else.
      EXPECT_EQ(dashboard->homework.size(), part == 1 ? 0 : full->homework.size()) << where;
      EXPECT_EQ(dashboard->notifications.size(), part == 2 ? 0 : full->notifications.size()) << where;
      EXPECT_EQ(dashboard->chat_rooms.size(), part == 3 ? 0 : full->chat_rooms.size()) << where;
      EXPECT_TRUE(state.current()) << label << " " << path;
    }
  }
}

// With the server stopped every connection is refused, yet fetch_dashboard still returns a
// dashboard, with all four parts empty.
TEST_F(PlatformFaults, RefusedConnectionsGiveAnEmptyDashboardAndKeepTheSession) {
  platform.stop();
  const auto dashboard = fetch_dashboard(state, local_now, diagnostics);
  ASSERT_TRUE(dashboard);
  EXPECT_FALSE(dashboard->next_course);
  EXPECT_TRUE(dashboard->homework.empty());
  EXPECT_TRUE(dashboard->notifications.empty());
  EXPECT_TRUE(dashboard->chat_rooms.empty());
  EXPECT_TRUE(state.current());
  // The client is kept too, so a later fetch can reuse it once the platform answers again.
  EXPECT_TRUE(state.client());
}

TEST_F(PlatformFaults, ConcurrencyHungDashboardRequestBlocksNothingElse) {
  // Only the notifications request hangs, so the other three dashboard requests can still be
  // answered.
  platform.script("GET", "/timeline/lastNotifications", misbehave(Misbehaviour::Hang));
  // A second platform serves the theme, so that command never reaches the server that holds the
  // hung request.
  FakePlatform other;
  other.start();

  auto hung = std::async(std::launch::async,
                         [this] { return fetch_dashboard(state, local_now, diagnostics); });
  // The other commands start only after the hung request has reached the platform, so they run
  // while it is held.
  ASSERT_TRUE(
      testing::wait_until([&] { return !platform.requests_to("/timeline/lastNotifications").empty(); }));

  // What the other commands do, each on a thread of its own as the shell runs them.
  auto session = std::async(std::launch::async, [this] { return state.current(); });
  auto theme = std::async(std::launch::async, [&other] { return get_pelmo_theme(other.url()); });
  auto preferences = std::async(std::launch::async, [] { return load_preferences(); });
  auto establishment = std::async(std::launch::async, [] { return load_establishment_config(); });
  auto saved = std::async(std::launch::async, [] { return write_preferences(UserPreferences{}); });
  // Each command must finish within the wait bound while the dashboard fetch is still blocked.
  ASSERT_EQ(session.wait_for(testing::wait_bound()), std::future_status::ready);
  ASSERT_EQ(theme.wait_for(testing::wait_bound()), std::future_status::ready);
  ASSERT_EQ(preferences.wait_for(testing::wait_bound()), std::future_status::ready);
  ASSERT_EQ(establishment.wait_for(testing::wait_bound()), std::future_status::ready);
  ASSERT_EQ(saved.wait_for(testing::wait_bound()), std::future_status::ready);
  EXPECT_TRUE(session.get());
  EXPECT_TRUE(theme.get().skin.has_value());
  EXPECT_TRUE(preferences.get());
  EXPECT_TRUE(saved.get());
  // A zero wait reads the status without blocking, and it must still be pending.
  EXPECT_EQ(hung.wait_for(0s), std::future_status::timeout);

  // Stopping the server ends the hung request; that part alone is empty.
  platform.stop();
  ASSERT_EQ(hung.wait_for(testing::wait_bound()), std::future_status::ready);
  const auto dashboard = hung.get();
  ASSERT_TRUE(dashboard);
  EXPECT_TRUE(dashboard->notifications.empty());
  // At least one of homework or chat rooms must be non-empty, which shows the parts that did not
  // hang kept their data.
  EXPECT_FALSE(dashboard->homework.empty() && dashboard->chat_rooms.empty());
  EXPECT_TRUE(state.current());
}

TEST_F(PlatformFaults, ConcurrencyPollerGoesOnAtItsIntervalAfterAFailedCycle) {
  UserPreferences prefs;
  prefs.poll_interval_secs = 40;
  ASSERT_TRUE(write_preferences(prefs));
  auto app = shell::testing::FakeApp::create();
  auto sessions = std::make_shared<SessionState>();
  // A separate SessionState, owned by the app, reuses the fixture's client and user, because
  // poll_loop takes its session from the app.
  sessions->replace(Session{*state.client(), state.current()->user, platform.url()});
  app->manage(sessions);
  // Every dashboard path is scripted to answer garbage, so the first cycle fails in every part.
  for (const auto& r : paths()) {
    const auto space = r.find(' ');
    platform.script(r.substr(0, space), r.substr(space + 1), misbehave(Misbehaviour::Garbage));
  }

  // The loop sleeps through this manual clock, so time moves only when the test advances it.
  testing::ManualClock manual(testing::at(2026, 3, 16, 10, 0));
  std::jthread loop([&](std::stop_token stop) { poll_loop(app, stop, manual.clock()); });
  // One sleeper means the first cycle is finished and the loop is waiting out its interval.
  ASSERT_TRUE(manual.wait_for_sleepers(1));
  ASSERT_EQ(app->emitted().size(), 1u);
  // The failed cycle still emits an update, with an empty chat_rooms list.
  EXPECT_NE(app->emitted()[0].payload_json.find(R"("chat_rooms":[])"), std::string::npos);

  platform.clear_scripts();
  // Advancing by the whole 40 s interval wakes the sleep and starts the second cycle.
  manual.advance(40s);
  ASSERT_TRUE(testing::wait_until([&] { return manual.requested_sleeps().size() == 2; }));
  // Both sleeps are 40 s, so the failed cycle did not change the interval.
  EXPECT_EQ(manual.requested_sleeps(), (std::vector<std::chrono::seconds>{40s, 40s}));
  ASSERT_EQ(app->emitted().size(), 2u);
  // With the scripts gone, the second payload carries chat rooms again.
  EXPECT_EQ(app->emitted()[1].payload_json.find(R"("chat_rooms":[])"), std::string::npos);
  EXPECT_TRUE(sessions->current());
  loop.request_stop();
}

}  // namespace
}  // namespace velmora
