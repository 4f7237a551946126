#include <gtest/gtest.h>

#include <algorithm>

#include "../support/manual_clock.hpp"
#include "../support/temp_config.hpp"
#include "calls.hpp"
#include "config.hpp"
#include "shell/testing/fake_app.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using shell::testing::FakeApp;
using testing::at;
using testing::ManualClock;

constexpr const char* silenced_line =
    "[chat-ws] appel entrant sans notification (préférence ou heures calmes)\n";

TEST(UrlEncode, OnlyUnreservedCharactersStay) {
  const std::pair<std::string, std::string> cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"é", "%C3%A9"},
      {"a/b?c=d&e#f", "a%2Fb%3Fc%3Dd%26e%23f"},
      {"+%!*'()", "%2B%25%21%2A%27%28%29"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(url_encode(input), expected) << input;
}

TEST(BuildCallUrl, TrimsEverySlashAndEncodesTheRoom) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"https://ent.example//", "a b/c", "https://ent.example/chat?call=a%20b%2Fc"},
      {"https://ent.example", "room-1_x.y~", "https://ent.example/chat?call=room-1_x.y~"},
      {"https://ent.example/base/?q=1", "r", "https://ent.example/base/?q=1/chat?call=r"},
      {"///", "r", "/chat?call=r"},
  };
  for (const auto& [server, room, expected] : cases) EXPECT_EQ(build_call_url(server, room), expected);
}

TEST(IncomingCallJson, ThreeKeysInOrderCompact) {
  EXPECT_EQ(serialize_incoming_call({"r\"1", "Classe é", true}),
            R"({"room_id":"r\"1","label":"Classe é","voice_only":true})");
  EXPECT_EQ(serialize_incoming_call({"", "", false}), R"({"room_id":"","label":"","voice_only":false})");
}

struct CallsTest : ::testing::Test {
  testing::TempConfigHome config_home;
  std::shared_ptr<FakeApp> app = FakeApp::create();
  shell::App handle = app;
  ManualClock manual{at(2026, 3, 16, 10, 0)};

  void SetUp() override {
    shell::TrayConfig config;
    config.id = "main-tray";
    config.tooltip = "Velmora Desktop";
    ASSERT_TRUE(app->create_tray(std::move(config)));
  }
  std::shared_ptr<shell::testing::FakeTray> tray() { return app->tray("main-tray"); }
  // The timer thread clears the title first and the tooltip last.
  bool indicator_cleared() { return !tray()->title().has_value() && tray()->tooltip() == "Velmora Desktop"; }
  void save(const UserPreferences& prefs) { ASSERT_TRUE(write_preferences(prefs)); }
};

TEST_F(CallsTest, AnnouncedVoiceCallThenIndicatorExpires) {
  ::testing::internal::CaptureStderr();
  on_incoming_call(handle, {"room-1", "Classe 3B", true}, manual.clock());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ASSERT_EQ(app->emitted().size(), 1u);
  EXPECT_EQ(app->emitted()[0].event, "incoming-call");
  EXPECT_EQ(app->emitted()[0].payload_json, R"({"room_id":"room-1","label":"Classe 3B","voice_only":true})");
  ASSERT_EQ(app->notifications().size(), 1u);
  EXPECT_EQ(app->notifications()[0].title, "📞 Appel vocal entrant");
  EXPECT_EQ(app->notifications()[0].body, "Classe 3B");
  EXPECT_EQ(tray()->title(), "📞");
  EXPECT_EQ(tray()->tooltip(), "Appel en cours — Classe 3B");
  EXPECT_EQ(app->window("main")->calls(), (std::vector<std::string>{"show", "unminimize", "set_focus"}));

  ASSERT_TRUE(manual.wait_for_sleepers(1));
  EXPECT_EQ(manual.requested_sleeps(), std::vector{std::chrono::seconds{180}});
  manual.advance(179s);
  ASSERT_TRUE(manual.wait_for_sleepers(1));  // the timer has seen 179 s and sleeps on: it clears nothing
  EXPECT_EQ(tray()->title(), "📞");
  manual.advance(1s);
  ASSERT_TRUE(testing::wait_until([&] { return indicator_cleared(); }));
}

TEST_F(CallsTest, ConcurrencyOverlappingCallsFirstTimeoutClearsSecond) {
  on_incoming_call(handle, {"r1", "Première", false}, manual.clock());
  EXPECT_EQ(app->notifications().back().title, "🎥 Appel vidéo entrant");
  ASSERT_TRUE(manual.wait_for_sleepers(1));
  manual.advance(100s);
  on_incoming_call(handle, {"r2", "Seconde", false}, manual.clock());
  ASSERT_TRUE(manual.wait_for_sleepers(1));
  EXPECT_EQ(app->spawned_count(), 1u);  // one timer waits for both
  EXPECT_EQ(tray()->tooltip(), "Appel en cours — Seconde");

  manual.advance(80s);  // 180 s after the first call
  ASSERT_TRUE(testing::wait_until([&] { return indicator_cleared(); }));
  ASSERT_TRUE(manual.wait_for_sleepers(1));  // asleep until the second call's timeout: one clear so far
  EXPECT_EQ(tray()->changes().size(), 6u);

  manual.advance(100s);  // the second call's own timeout sets the idle state once more
  ASSERT_TRUE(testing::wait_until([&] { return tray()->changes().size() == 8; }));
  app->stop_tasks();  // the timer has ended: nothing more can change
  EXPECT_EQ(tray()->changes(),
            (std::vector<std::string>{"title:📞", "tooltip:Appel en cours — Première", "title:📞",
                                      "tooltip:Appel en cours — Seconde", "title:none",
                                      "tooltip:Velmora Desktop", "title:none", "tooltip:Velmora Desktop"}));
}

TEST_F(CallsTest, ConcurrencyEveryAnnouncedCallExpiresOnItsOwnTimeOnOneTimer) {
  const auto clears = [&] {
    const auto changes = tray()->changes();
    return std::ranges::count(changes, std::string("tooltip:Velmora Desktop"));  // a clear's last change
  };
  // Calls at 0 s, twice at 10 s and at 50 s: the indicator is cleared at 180, 190 (twice) and 230 s.
  on_incoming_call(handle, {"a", "A", false}, manual.clock());
  ASSERT_TRUE(manual.wait_for_sleepers(1));
  manual.advance(10s);
  on_incoming_call(handle, {"b", "B", false}, manual.clock());
  on_incoming_call(handle, {"c", "C", false}, manual.clock());
  manual.advance(40s);
  on_incoming_call(handle, {"d", "D", false}, manual.clock());
  EXPECT_EQ(app->spawned_count(), 1u);

  const std::pair<std::chrono::seconds, long> steps[] = {{129s, 0}, {1s, 1},  {9s, 1},
                                                         {1s, 3},   {39s, 3}, {1s, 4}};
  for (const auto& [by, expected] : steps) {
    manual.advance(by);
    if (expected > 0) {
      ASSERT_TRUE(testing::wait_until([&] { return clears() == expected; }, "the expected clears"));
    }
    ASSERT_TRUE(manual.wait_for_sleepers(expected == 4 ? 0 : 1));
    EXPECT_EQ(clears(), expected);
  }
  EXPECT_EQ(tray()->tooltip(), "Velmora Desktop");

  // A call that comes as the timer runs out of work is still cleared on time.
  on_incoming_call(handle, {"e", "E", true}, manual.clock());
  ASSERT_TRUE(manual.wait_for_sleepers(1));
  manual.advance(179s);
  ASSERT_TRUE(manual.wait_for_sleepers(1));
  EXPECT_EQ(clears(), 4);
  manual.advance(1s);
  ASSERT_TRUE(testing::wait_until([&] { return clears() == 5; }, "the fifth clear"));
  EXPECT_LE(app->spawned_count(), 2u);
}

TEST_F(CallsTest, SilencedCallsStillRingThePage) {
  UserPreferences off;
  off.notifications.videoconference = false;
  UserPreferences quiet;
  quiet.quiet_hours = {true, "09:00", "11:00"};  // the manual clock reads 10:00
  for (const auto& prefs : {off, quiet}) {
    save(prefs);
    ::testing::internal::CaptureStderr();
    on_incoming_call(handle, {"r", "Salle", true}, manual.clock());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), silenced_line);
  }
  EXPECT_EQ(app->emitted().size(), 2u);
  EXPECT_TRUE(app->notifications().empty());
  EXPECT_TRUE(tray()->changes().empty());
  EXPECT_TRUE(app->window("main")->calls().empty());
  EXPECT_EQ(app->spawned_count(), 0u);  // no indicator, so no timer to clear it
  EXPECT_TRUE(manual.requested_sleeps().empty());
}

TEST_F(CallsTest, UnreadablePreferencesAnnounceAndNoWindowIsFine) {
  std::filesystem::create_directories(config_home.path() / "velmora-desktop" / "preferences.json");
  ASSERT_EQ(load_preferences().value(), UserPreferences{});  // unreadable: the defaults
  app->remove_window("main");
  on_incoming_call(handle, {"r", "Salle", false}, manual.clock());
  EXPECT_EQ(app->notifications().size(), 1u);
  EXPECT_EQ(tray()->title(), "📞");
}

TEST_F(CallsTest, IndicatorWithoutTrayDoesNothing) {
  auto bare = FakeApp::create();
  set_call_indicator(bare, "x");
  EXPECT_EQ(bare->tray_by_id("main-tray"), nullptr);
  EXPECT_TRUE(bare->window("main")->calls().empty());
  set_call_indicator(handle, "Salle");
  set_call_indicator(handle, std::nullopt);
  EXPECT_EQ(tray()->changes(), (std::vector<std::string>{"title:📞", "tooltip:Appel en cours — Salle",
                                                         "title:none", "tooltip:Velmora Desktop"}));
}

}  // namespace
}  // namespace velmora
