#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../support/manual_clock.hpp"
#include "notify_rules.hpp"
#include "shell/testing/fake_app.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using shell::testing::FakeApp;
using testing::at;

using Shown = shell::testing::Notification;

std::vector<Shown> shown(const FakeApp& app) { return app.notifications(); }

Homework homework(std::int64_t id, std::optional<std::string> subject, std::string description) {
  Homework h;
  h.id = id;
  h.subject_id = std::move(subject);
  h.description = std::move(description);
  return h;
}

TimelineNotification timeline(const nlohmann::json& json) {
  TimelineNotification n;
  if (json.contains("type")) n.type = json["type"].get<std::string>();
  if (json.contains("event-type")) n.event_type = json["event-type"].get<std::string>();
  if (json.contains("message")) n.message = json["message"].get<std::string>();
  if (json.contains("date")) n.date = strict_json::CompactJson(json["date"]);
  nlohmann::json others = nlohmann::json::object();
  for (const auto& [key, value] : json.items()) {
    if (key != "type" && key != "event-type" && key != "message" && key != "date") others[key] = value;
  }
  n.other_keys = strict_json::CompactJson(others);
  return n;
}

ChatRoom room(std::string id, std::int64_t unread, std::optional<std::string> name = std::nullopt,
              std::optional<std::string> title = std::nullopt) {
  ChatRoom r;
  r.id = std::move(id);
  r.unread = unread;
  r.name = std::move(name);
  r.title = std::move(title);
  return r;
}

Course course(std::string start, std::optional<std::string> subject, std::vector<std::string> rooms) {
  Course c;
  c.start_date = std::move(start);
  c.subject_id = std::move(subject);
  c.room_labels = std::move(rooms);
  return c;
}

TEST(QuietHours, BoundsAtFixedInstants) {
  struct Case {
    bool enabled;
    const char* start;
    const char* end;
    LocalTime now;
    bool quiet;
  };
  const auto micro = 999999us;
  const Case cases[] = {
      {true, "22:00", "07:00", at(2026, 3, 14, 23, 30), true},
      {true, "22:00", "07:00", at(2026, 3, 14, 6, 59), true},
      {true, "22:00", "07:00", at(2026, 3, 14, 6, 59, 59, micro), true},
      {true, "22:00", "07:00", at(2026, 3, 14, 22, 0), true},
      {true, "22:00", "07:00", at(2026, 3, 14, 7, 0), false},
      {true, "22:00", "07:00", at(2026, 3, 14, 21, 59, 59, micro), false},
      {true, "22:00", "07:00", at(2026, 3, 14, 0, 0), true},
      {true, "12:00", "14:00", at(2026, 3, 14, 12, 0), true},
      {true, "12:00", "14:00", at(2026, 3, 14, 13, 59, 59), true},
      {true, "12:00", "14:00", at(2026, 3, 14, 14, 0), false},
      {true, "12:00", "14:00", at(2026, 3, 14, 11, 59, 59), false},
      {true, "10:00", "10:00", at(2026, 3, 14, 10, 0), false},
      {true, "10:00", "10:00", at(2026, 3, 14, 3, 0), false},
      {true, "22h00", "07:00", at(2026, 3, 14, 23, 30), false},
      {true, "22:00", "", at(2026, 3, 14, 23, 30), false},
      {true, "24:00", "07:00", at(2026, 3, 14, 3, 0), false},
      {true, "22:00", "07:60", at(2026, 3, 14, 3, 0), false},
      {true, "22:00", "07:00 ", at(2026, 3, 14, 3, 0), false},
      {true, "7:00", "9:00", at(2026, 3, 14, 8, 0), true},
      {false, "22:00", "07:00", at(2026, 3, 14, 23, 30), false},
  };
  for (const auto& c : cases) {
    const QuietHours hours{c.enabled, c.start, c.end};
    EXPECT_EQ(is_quiet_time(hours, [&] { return c.now; }), c.quiet)
        << c.start << "-" << c.end << " enabled=" << c.enabled;
  }
}

TEST(TimelineCleaner, StripsTagsAndTrimsUnicodeWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"<b>Bonjour</b> &amp; ", "Bonjour &amp;"},
      {"avant > après", "avant  après"},
      {"<p><br/></p>", ""},
      {"texte <non fermé reste", "texte"},
      {"\u00A0\u2003 mot\t\n\u3000", "mot"},
      {"\u0085x\u000B", "x"},
      {"  <i> espace </i> ", "espace"},
      {"un > deux < trois > quatre", "un  deux  quatre"},
      {"é<x>é", "éé"},
      {"\u200Bzero-width\u200B", "\u200Bzero-width\u200B"},  // not White_Space
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(clean_timeline_message(input), expected) << input;
}

TEST(TimelineKinds, FirstKeywordOfTheTableWins) {
  struct Case {
    const char* type;
    const char* event_type;
    TimelineKind kind;
  };
  const Case cases[] = {
      {"MESSAGERIE", "NOTE", TimelineKind::Messages},
      {"conversation", "", TimelineKind::Messages},
      {"NOTES", "CAHIER", TimelineKind::Homework},
      {"diary", "", TimelineKind::Homework},
      {"", "edt", TimelineKind::Schedule},
      {"EMPLOIDUTEMPS", "", TimelineKind::Schedule},
      {"competences", "", TimelineKind::Grades},
      {"NOTE", "BBB", TimelineKind::Grades},
      {"télévision", "", TimelineKind::Videoconference},  // "VISIO" after upper-casing
      {"bbb", "", TimelineKind::Videoconference},
      {"BLOG", "PUBLISH", TimelineKind::Announcements},
      {"", "", TimelineKind::Announcements},
      {"EDT", "VISIO", TimelineKind::Schedule},
      // The space between type and event-type is part of the searched text.
      {"CAH", "IER", TimelineKind::Announcements},
  };
  for (const auto& c : cases)
    EXPECT_EQ(timeline_kind(c.type, c.event_type), c.kind) << c.type << " " << c.event_type;
}

TEST(TimelineKinds, UpperCasingFollowsUnicode) {
  EXPECT_EQ(unicode_upper("éàç straße"), "ÉÀÇ STRASSE");
  EXPECT_EQ(timeline_kind("messagerie", "nouveau"), TimelineKind::Messages);
}

TEST(TimelineIdentity, TextIdElseMessageDashCompactDate) {
  EXPECT_EQ(timeline_identity(timeline({{"_id", "abc"}, {"message", "m"}})), "abc");
  EXPECT_EQ(timeline_identity(timeline({{"_id", 42}, {"message", "m"}, {"date", {{"$date", 17}}}})),
            "m-{\"$date\":17}");
  EXPECT_EQ(timeline_identity(timeline({{"message", "m"}, {"date", "2026-01-01"}})), "m-\"2026-01-01\"");
  EXPECT_EQ(timeline_identity(timeline({{"date", 5}})), "-5");
  EXPECT_EQ(timeline_identity(timeline({{"message", "m"}})), "m-");
  EXPECT_EQ(timeline_identity(timeline({{"message", "m"}, {"date", {1, "a"}}})), "m-[1,\"a\"]");
}

struct RulesTest : ::testing::Test {
  std::shared_ptr<FakeApp> app = FakeApp::create();
  shell::App handle = app;
  PollerState state;
  UserPreferences prefs;
};

TEST_F(RulesTest, NewHomeworkThreeThenASummary) {
  struct Case {
    int fresh;
    std::vector<std::string> titles;
    std::string summary;
  };
  const Case cases[] = {
      {1, {"📚 Nouveau devoir"}, ""},
      {3, {"📚 Nouveau devoir", "📚 Nouveau devoir", "📚 Nouveau devoir"}, ""},
      {4,
       {"📚 Nouveau devoir", "📚 Nouveau devoir", "📚 Nouveau devoir", "📚 Nouveaux devoirs"},
       "+1 autres devoirs ajoutés"},
      {5,
       {"📚 Nouveau devoir", "📚 Nouveau devoir", "📚 Nouveau devoir", "📚 Nouveaux devoirs"},
       "+2 autres devoirs ajoutés"},
  };
  for (const auto& c : cases) {
    auto fake = FakeApp::create();
    PollerState fresh_state;
    fresh_state.seen_homework = {100};
    std::vector<Homework> list{homework(100, "MATHS", "déjà vu")};
    for (int i = 0; i < c.fresh; ++i) list.push_back(homework(i, "FR", "exercice " + std::to_string(i)));
    notify_new_homework(fake, list, fresh_state, prefs, false, false);
    const auto got = shown(*fake);
    ASSERT_EQ(got.size(), c.titles.size()) << c.fresh;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].title, c.titles[i]);
    EXPECT_EQ(got[0].body, "FR — exercice 0");
    if (!c.summary.empty()) {
      EXPECT_EQ(got.back().body, c.summary);
    }
  }
}

TEST_F(RulesTest, HomeworkWithoutSubjectAndRepeatedIds) {
  const std::vector<Homework> list{homework(7, std::nullopt, "Lire"), homework(7, "X", "encore"),
                                   homework(8, "SVT", "")};
  const auto fresh = take_new_homework(list, state.seen_homework);
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0].description, "Lire");
  EXPECT_EQ(fresh[1].id, 8);
  state.seen_homework.clear();
  notify_new_homework(handle, list, state, prefs, false, false);
  EXPECT_EQ(shown(*app),
            (std::vector<Shown>{{"📚 Nouveau devoir", "Devoir — Lire"}, {"📚 Nouveau devoir", "SVT — "}}));
}

TEST_F(RulesTest, SilencedItemsAreRecordedAndNeverAnnouncedLater) {
  // First run, quiet time and a switched-off kind all record without showing.
  notify_new_homework(handle, {homework(1, "A", "a")}, state, prefs, false, true);
  notify_new_homework(handle, {homework(2, "B", "b")}, state, prefs, true, false);
  prefs.notifications.homework = false;
  notify_new_homework(handle, {homework(3, "C", "c")}, state, prefs, false, false);
  prefs.notifications.homework = true;
  notify_new_homework(handle, {homework(1, "A", "a"), homework(2, "B", "b"), homework(3, "C", "c")}, state,
                      prefs, false, false);
  EXPECT_TRUE(app->notifications().empty());

  const auto grade = timeline({{"_id", "g1"}, {"type", "NOTES"}, {"message", "18/20"}});
  notify_timeline(handle, {grade}, state, prefs, false, false);  // grades are off by default
  prefs.notifications.grades = true;
  notify_timeline(handle, {grade}, state, prefs, false, false);
  EXPECT_TRUE(app->notifications().empty());

  notify_unread_messages(handle, {room("r", 4)}, state, prefs, true, false);
  notify_unread_messages(handle, {room("r", 4)}, state, prefs, false, false);
  EXPECT_TRUE(app->notifications().empty());
}

TEST_F(RulesTest, TimelineTitlesBodiesAndIdentities) {
  const std::vector<TimelineNotification> list{
      timeline({{"type", "MESSAGERIE"}, {"message", "<b>Salut</b> &amp; "}, {"date", 1}}),
      timeline({{"type", "MESSAGERIE"}, {"message", "<b>Salut</b> &amp; "}, {"date", 1}}),
      timeline({{"_id", 9}, {"type", "CAHIER_DE_TEXTES"}, {"message", "ex"}, {"date", 1}}),
      timeline({{"_id", "e"}, {"type", "EDT"}}),
      timeline({{"_id", "v"}, {"type", "visio"}, {"message", "<p></p>"}}),
      timeline({{"_id", "a"}, {"type", "BLOG"}, {"message", "Fête"}}),
  };
  notify_timeline(handle, list, state, prefs, false, false);
  EXPECT_EQ(shown(*app), (std::vector<Shown>{
                             {"💬 Nouveau message", "Salut &amp;"},
                             {"📚 Devoirs", "ex"},
                             {"🗓\uFE0F Emploi du temps", "Nouvelle notification Velmora"},
                             {"🎥 Visioconférence", ""},
                             {"📣 Annonce", "Fête"},
                         }));
  EXPECT_EQ(state.seen_notifications.size(), 5u);
}

TEST_F(RulesTest, CourseReminderWindowInWholeMinutes) {
  const LocalTime now = at(2026, 3, 16, 8, 0);
  struct Case {
    const char* start;
    bool reminded;
  };
  const Case cases[] = {
      {"2026-03-16T08:05:30", true},                                     // 5 min 30 s ahead
      {"2026-03-16T08:05:59", true},    {"2026-03-16T08:06:00", false},  // 6 min ahead: not yet
      {"2026-03-16T08:00:00", true},    {"2026-03-16T07:59:30", true},   // started 30 s ago
      {"2026-03-16T07:59:01", true},    {"2026-03-16T07:59:00", false},  // started 60 s ago
      {"2026-03-16T08:03:00.5", false}, {"2026-03-16 08:03:00", false},
      {"2026-02-30T08:03:00", false},   {"", false},
  };
  for (const auto& c : cases) {
    auto fake = FakeApp::create();
    PollerState fresh;
    Dashboard dashboard;
    dashboard.next_course = course(c.start, "MATHS", {"B12"});
    notify_course_reminder(fake, dashboard, fresh, prefs, false, false, [&] { return now; });
    EXPECT_EQ(fake->notifications().size(), c.reminded ? 1u : 0u) << c.start;
    EXPECT_EQ(fresh.last_course_reminder.has_value(), c.reminded) << c.start;
  }
}

TEST_F(RulesTest, CourseReminderBodiesAndOnce) {
  const LocalTime now = at(2026, 3, 16, 8, 0);
  auto clock = [&] { return now; };
  Dashboard dashboard;
  dashboard.next_course = course("2026-03-16T08:04:00", std::nullopt, {});
  notify_course_reminder(handle, dashboard, state, prefs, false, false, clock);
  notify_course_reminder(handle, dashboard, state, prefs, false, false, clock);
  dashboard.next_course = course("2026-03-16T08:05:00", "PHYS", {"Labo 1", "Labo 2"});
  notify_course_reminder(handle, dashboard, state, prefs, false, false, clock);
  dashboard.next_course = course("2026-03-16T08:04:00", " ", {" "});
  notify_course_reminder(handle, dashboard, state, prefs, false, false, clock);
  EXPECT_EQ(shown(*app), (std::vector<Shown>{{"🎥 Cours dans 5 minutes", "Cours"},
                                             {"🎥 Cours dans 5 minutes", "PHYS Labo 1"},
                                             {"🎥 Cours dans 5 minutes", ""}}));

  // Quiet time still records the start, so it is not reminded afterwards.
  PollerState quiet_state;
  dashboard.next_course = course("2026-03-16T08:02:00", "X", {});
  notify_course_reminder(handle, dashboard, quiet_state, prefs, true, false, clock);
  notify_course_reminder(handle, dashboard, quiet_state, prefs, false, false, clock);
  EXPECT_EQ(app->notifications().size(), 3u);
  EXPECT_EQ(quiet_state.last_course_reminder, "2026-03-16T08:02:00");
}

TEST_F(RulesTest, UnreadRisesPerRoom) {
  struct Step {
    std::int64_t unread;
    std::optional<std::string> body;
  };
  const Step steps[] = {{2, "2 nouveaux messages"}, {5, "3 nouveaux messages"}, {6, "Nouveau message"},
                        {0, std::nullopt},          {1, "Nouveau message"},     {1, std::nullopt}};
  for (const auto& step : steps) {
    const auto before = app->notifications().size();
    notify_unread_messages(handle, {room("r1", step.unread, "Classe 3B")}, state, prefs, false, false);
    const auto after = app->notifications();
    ASSERT_EQ(after.size(), before + (step.body ? 1 : 0)) << step.unread;
    if (step.body) {
      EXPECT_EQ((Shown{after.back().title, after.back().body}), (Shown{"💬 Classe 3B", *step.body}));
    }
    EXPECT_EQ(state.unread_by_room.at("r1"), step.unread);
  }
  notify_unread_messages(handle, {room("t", 1, std::nullopt, "Titre"), room("n", 1)}, state, prefs, false,
                         false);
  const auto all = shown(*app);
  EXPECT_EQ(all[all.size() - 2], (Shown{"💬 Titre", "Nouveau message"}));
  EXPECT_EQ(all.back(), (Shown{"💬 Conversation", "Nouveau message"}));
}

}  // namespace
}  // namespace velmora
