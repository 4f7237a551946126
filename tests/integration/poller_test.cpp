/*
 * Runs the poll cycle and the poll loop against a fake platform whose homework, timeline and
 * chat-room answers the tests edit between cycles, guarded by one mutex shared with the route
 * handlers. Each run_poll_cycle call reads the session from the SessionState the app manages,
 * fetches the dashboard, emits a "dashboard-updated" event and shows a notification for what is
 * new. PollerState carries what has been seen across cycles and sign-outs, and its initialised
 * flag makes the first signed-in cycle record without announcing. The poll_interval cases check
 * the floor and the fallback, and poll_loop is driven through a ManualClock whose requested sleeps
 * show the interval chosen for each cycle.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "../support/manual_clock.hpp"
#include "../support/temp_config.hpp"
#include "config.hpp"
#include "dashboard.hpp"
#include "fake_platform.hpp"
#include "notify_rules.hpp"
#include "poller.hpp"
#include "session.hpp"
#include "shell/testing/fake_app.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using shell::testing::FakeApp;
using testing::at;

using Shown = shell::testing::Notification;

// Each test gets its own config home, platform, app, session holder and poller state, with a clock
// that returns the test's now field.
class PollerTest : public ::testing::Test {
 protected:
  testing::TempConfigHome config_home;
  fake::FakePlatform platform;
  std::shared_ptr<FakeApp> app = FakeApp::create();
  // The app manages this holder in SetUp, and the cycle reads the session from it.
  std::shared_ptr<SessionState> sessions = std::make_shared<SessionState>();
  // It is kept across every cycle of a test, so what was seen in one cycle decides what the next
  // one announces.
  PollerState state;
  LocalTime now = at(2026, 3, 16, 7, 50);
  // The clock reads now on every call, so assigning now between cycles moves the time the cycle
  // sees.
  Clock clock{[this] { return now; }, {}};
  // What the platform answers; tests change it between cycles.
  std::shared_ptr<std::mutex> data_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<json> homework = std::make_shared<json>(json::array());
  std::shared_ptr<json> timeline = std::make_shared<json>(json::array());
  std::shared_ptr<json> rooms = std::make_shared<json>(json::array());

  void SetUp() override {
    app->manage(sessions);
    // With wrap set, the array is answered as {"results": array}, the shape used for the timeline.
    auto serve = [this](std::shared_ptr<json> data, bool wrap) {
      return [data, wrap, mutex = data_mutex](const fake::Request&) {
        std::lock_guard lock(*mutex);
        return fake::Response::json(200, wrap ? json{{"results", *data}}.dump() : data->dump());
      };
    };
    // Routes are added before start, so the server answers them from its first request.
    platform.route("GET", "/diary/homeworks/own/{first}/{last}/{structure}", serve(homework, false));
    platform.route("GET", "/timeline/lastNotifications", serve(timeline, true));
    platform.route("GET", "/chat/rooms", serve(rooms, false));
    platform.start();
  }

  void sign_in() {
    auto client = PelmoClient::create(platform.url());
    ASSERT_TRUE(client);
    client->restore_cookies("oneSessionId=" + platform.open_session(fake::FakePlatform::demo_account()));
    sessions->replace(
        Session{*client, *parse_user_info(fake::FakePlatform::demo_account().user.dump()), platform.url()});
  }

  void add_homework(int id, const std::string& subject) {
    std::lock_guard lock(*data_mutex);
    homework->push_back(
        {{"id", id}, {"subject_id", subject}, {"due_date", "2026-03-17"}, {"description", "ex"}});
  }
  void add_timeline(const std::string& id, const std::string& type, const std::string& message) {
    std::lock_guard lock(*data_mutex);
    timeline->push_back({{"_id", id}, {"type", type}, {"message", message}, {"date", {{"$date", 1}}}});
  }
  // An existing room only has its unread count changed, which keeps it one room across cycles; an
  // unknown id adds a group room.
  void set_room(const std::string& id, const std::string& title, int unread) {
    std::lock_guard lock(*data_mutex);
    for (auto& room : *rooms) {
      if (room["_id"] == id) {
        room["unread"] = unread;
        return;
      }
    }
    rooms->push_back({{"_id", id}, {"type", "group"}, {"title", title}, {"unread", unread}});
  }

  std::vector<Shown> shown() const { return app->notifications(); }
  std::size_t updates() const { return app->emitted().size(); }
};

TEST_F(PollerTest, SilentFirstCycleThenOnlyWhatIsNew) {
  add_homework(1, "MATHS");
  add_timeline("t1", "MESSAGERIE", "ancien");
  set_room("r1", "3e B", 2);

  // Nobody signed in: nothing fetched, nothing emitted, the first fetch is still to come.
  EXPECT_EQ(run_poll_cycle(app, state, clock), 120s);
  EXPECT_TRUE(platform.requests().empty());
  EXPECT_EQ(updates(), 0u);
  // It stays uninitialised, so the first signed-in cycle is still the silent one.
  EXPECT_FALSE(state.initialised);

  sign_in();
  // The silent first cycle records everything present and shows nothing, but it still emits one
  // update.
  run_poll_cycle(app, state, clock);
  EXPECT_TRUE(state.initialised);
  EXPECT_TRUE(app->notifications().empty());
  ASSERT_EQ(updates(), 1u);
  EXPECT_EQ(app->emitted()[0].event, "dashboard-updated");
  // The expected dashboard is fetched from the same session at now floored to whole seconds, and
  // the emitted payload must match its serialisation exactly.
  auto expected = fetch_dashboard(*sessions, [&] { return std::chrono::floor<std::chrono::seconds>(now); });
  ASSERT_TRUE(expected);
  EXPECT_EQ(app->emitted()[0].payload_json, serialize_dashboard(*expected));
  EXPECT_EQ(json::parse(app->emitted()[0].payload_json)["next_course"]["subjectId"], "MATHS");

  // Five new homework items give three single notices followed by one summary for the remaining 5
  // − 3 = 2.
  for (int id = 10; id < 15; ++id) add_homework(id, "SVT");
  // The announcement is shown with its tags removed and its trailing space trimmed.
  add_timeline("t2", "NEWS", "<b>Réunion</b> jeudi ");
  // Raising unread from 2 to 5 announces the difference, 3 new messages.
  set_room("r1", "3e B", 5);
  now = at(2026, 3, 16, 7, 57);  // the 08:00 course of the fake timetable enters the reminder window
  run_poll_cycle(app, state, clock);
  // Notifications come in this order: homework, then announcements, then the course reminder, then
  // chat rooms.
  EXPECT_EQ(shown(), (std::vector<Shown>{
                         {"📚 Nouveau devoir", "SVT — ex"},
                         {"📚 Nouveau devoir", "SVT — ex"},
                         {"📚 Nouveau devoir", "SVT — ex"},
                         {"📚 Nouveaux devoirs", "+2 autres devoirs ajoutés"},
                         {"📣 Annonce", "Réunion jeudi"},
                         {"🎥 Cours dans 5 minutes", "MATHS B12"},
                         {"💬 3e B", "3 nouveaux messages"},
                     }));
  EXPECT_EQ(updates(), 2u);

  // A cycle with nothing new shows nothing more but still emits an update, which makes three.
  run_poll_cycle(app, state, clock);  // nothing new
  EXPECT_EQ(app->notifications().size(), 7u);
  EXPECT_EQ(updates(), 3u);
}

TEST_F(PollerTest, WhatIsRecordedWhileSilencedIsNeverAnnounced) {
  sign_in();
  run_poll_cycle(app, state, clock);  // the silent first cycle

  UserPreferences prefs;
  // Quiet hours from 07:00 to 08:00 cover the fixture's now, and grade notices are turned off as
  // well.
  prefs.quiet_hours = {true, "07:00", "08:00"};
  prefs.notifications.grades = false;
  ASSERT_TRUE(write_preferences(prefs));
  add_homework(20, "FR");
  add_timeline("g", "NOTES", "18/20");
  set_room("r9", "Profs", 1);
  // Items that arrive while silenced are recorded but not shown.
  run_poll_cycle(app, state, clock);
  EXPECT_TRUE(app->notifications().empty());

  prefs.quiet_hours.enabled = false;
  prefs.notifications.grades = true;
  ASSERT_TRUE(write_preferences(prefs));
  // Lifting the silence does not bring them back, because they already count as seen.
  run_poll_cycle(app, state, clock);
  EXPECT_TRUE(app->notifications().empty());
  EXPECT_EQ(updates(), 3u);

  // Signed out and in again: the trackers stay, so only what is new is announced.
  sessions->clear();
  // While signed out, the cycle emits nothing.
  run_poll_cycle(app, state, clock);
  EXPECT_EQ(updates(), 3u);
  sign_in();
  add_homework(21, "FR");
  // After signing in again only homework 21 is new, so it is the one notice.
  run_poll_cycle(app, state, clock);
  EXPECT_EQ(shown(), (std::vector<Shown>{{"📚 Nouveau devoir", "FR — ex"}}));
}

TEST_F(PollerTest, ConcurrencyAPollOverlappingASignOutOrANewSignInAnnouncesNothing) {
  sign_in();
  run_poll_cycle(app, state, clock);  // the silent first cycle
  ASSERT_EQ(updates(), 1u);

  // The chat rooms, the dashboard's last request, are answered only once the session has changed.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void set(bool value) {
      std::lock_guard lock(mutex);
      open = value;
      cv.notify_all();
    }
    ~Gate() { set(true); }
  };
  auto gate = std::make_shared<Gate>();
  // Replacing the chat-rooms route makes the poll block on its last request until the gate opens.
  platform.route("GET", "/chat/rooms", [gate, data = rooms, mutex = data_mutex](const fake::Request&) {
    {
      std::unique_lock lock(gate->mutex);
      gate->cv.wait(lock, [&] { return gate->open; });
    }
    std::lock_guard lock(*mutex);
    return fake::Response::json(200, data->dump());
  });
  struct Case {
    const char* name;
    bool signed_in_before;
    std::function<void()> change;
  };
  // In the first case the session is cleared during the poll, and in the second a new session
  // replaces the one the poll started with.
  const Case cases[] = {
      {"signed out", true, [&] { sessions->clear(); }},
      {"signed in again", false, [&] { sign_in(); }},
  };
  int id = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves nobody signed in, so the second case signs in before polling.
    if (!c.signed_in_before) sign_in();
    // The id becomes 31, then 32, and also serves as the room's unread count.
    add_homework(++id, "HG");
    set_room("r1", "3e B", id);
    // The gate is closed again before each poll, so the chat-rooms request is held each time.
    gate->set(false);
    platform.clear_requests();
    std::jthread poll([&] { run_poll_cycle(app, state, clock); });
    // Once the held request is logged, the poll is inside the fetch, which is when the session is
    // changed.
    ASSERT_TRUE(testing::wait_until([&] { return !platform.requests_to("/chat/rooms").empty(); }, "the held chat-rooms request"));
    c.change();
    gate->set(true);
    poll.join();
    // A poll whose session changed during the fetch emits nothing and shows nothing.
    EXPECT_EQ(updates(), 1u);
    EXPECT_TRUE(shown().empty());
  }

  // Nothing of it was taken as seen: the next poll of the session now held announces it.
  run_poll_cycle(app, state, clock);
  EXPECT_EQ(updates(), 2u);
  EXPECT_EQ(shown(), (std::vector<Shown>{{"📚 Nouveau devoir", "HG — ex"},
                                         {"📚 Nouveau devoir", "HG — ex"},
                                         {"💬 3e B", "32 nouveaux messages"}}));
}

TEST(PollInterval, FloorOfThirtyAndDefaultWhenUnreadable) {
  // Values below 30 s rise to 30 s, and larger values pass through unchanged; for example, 10
  // becomes 30 and 31 stays 31.
  const std::pair<std::uint64_t, std::chrono::seconds> cases[] = {{0, 30s},  {10, 30s},   {30, 30s},
                                                                  {31, 31s}, {120, 120s}, {86400, 86400s}};
  for (const auto& [secs, expected] : cases) {
    UserPreferences prefs;
    prefs.poll_interval_secs = secs;
    EXPECT_EQ(poll_interval(prefs), expected) << secs;
  }
  UserPreferences huge;
  huge.poll_interval_secs = std::numeric_limits<std::uint64_t>::max();
  // The largest setting must not wrap to a small or negative interval.
  EXPECT_GE(poll_interval(huge), std::chrono::seconds(std::numeric_limits<std::int64_t>::max() / 2));
  // Preferences that could not be read give the 120 s default.
  EXPECT_EQ(poll_interval(std::unexpected(AppError::internal("illisible"))), 120s);
}

TEST_F(PollerTest, ConcurrencyLoopSleepsTheIntervalOfEachCycleAndStops) {
  UserPreferences prefs;
  prefs.poll_interval_secs = 10;
  ASSERT_TRUE(write_preferences(prefs));
  sign_in();
  testing::ManualClock manual(now);
  std::jthread loop([&](std::stop_token stop) { poll_loop(app, stop, manual.clock()); });
  // The stored 10 s is raised to 30 s by the floor, which is why the first recorded sleep below is
  // 30 s.
  ASSERT_TRUE(manual.wait_for_sleepers(1));
  EXPECT_EQ(updates(), 1u);
  // Preferences are read again on every cycle, so the new 45 s applies to the next sleep.
  prefs.poll_interval_secs = 45;
  ASSERT_TRUE(write_preferences(prefs));
  manual.advance(30s);
  ASSERT_TRUE(testing::wait_until([&] { return manual.requested_sleeps().size() == 2; }));
  EXPECT_EQ(manual.requested_sleeps(), (std::vector<std::chrono::seconds>{30s, 45s}));
  EXPECT_EQ(updates(), 2u);

  // A preferences file that cannot be read: 120 s.
  const auto file = config_home.path() / "velmora-desktop" / "preferences.json";
  // A directory in place of the file makes reading fail, so the loop falls back to 120 s.
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);
  manual.advance(45s);
  ASSERT_TRUE(testing::wait_until([&] { return manual.requested_sleeps().size() == 3; }));
  EXPECT_EQ(manual.requested_sleeps().back(), 120s);
  EXPECT_EQ(updates(), 3u);

  // Nor does a FIFO nobody writes to hold the loop: 120 s again.
  std::filesystem::remove(file);
  // The FIFO has mode 0600, and the cycle after it must still finish and sleep.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  manual.advance(120s);
  ASSERT_TRUE(testing::wait_until([&] { return manual.requested_sleeps().size() == 4; }, "the fourth sleep"));
  EXPECT_EQ(manual.requested_sleeps().back(), 120s);
  EXPECT_EQ(updates(), 4u);
  loop.request_stop();  // wakes the sleep at once
  loop.join();
}

}  // namespace
}  // namespace velmora
