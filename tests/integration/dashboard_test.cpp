#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dashboard.hpp"
#include "fake_platform.hpp"
#include "session.hpp"
#include "shell/text_encoding.hpp"

using namespace velmora;
using namespace std::chrono;
using fake::FakePlatform;
using fake::Script;
using testing::ElementsAreArray;
using testing::HasSubstr;

namespace {

constexpr const char* kTimetableRoute = "/edt/structures/{structure}/common/courses/{start}/{end}";

// Monday 5 January 2026, 09:30:00 on the local calendar.
const LocalTime kNow{local_days{2026y / January / 5} + 9h + 30min};
const std::function<LocalTime()> kClock = [] { return kNow; };

class DashboardTest : public testing::Test {
 protected:
  void SetUp() override { platform_.start(); }

  // Signs the demo account in and makes it the current session, with the user
  // record's other keys as given.
  PelmoClient sign_in(const std::string& other_keys = R"("structureIds":["0751234A"],"classId":"3eme-B")",
                      const std::string& server_url = "") {
    auto client = PelmoClient::create(server_url.empty() ? platform_.url() : server_url);
    EXPECT_TRUE(client);
    const auto account = FakePlatform::demo_account();
    EXPECT_TRUE(send_login_request(*client, account.email, account.password));
    auto user = parse_user_info(R"({"userId":"u1",)" + other_keys + "}");
    EXPECT_TRUE(user);
    state_.replace(Session{*client, *user, platform_.url()});
    platform_.clear_requests();
    return *client;
  }

  std::vector<std::string> requested() const {
    std::vector<std::string> lines;
    for (const auto& r : platform_.requests()) lines.push_back(r.method + " " + r.path);
    return lines;
  }

  void answer_courses(std::string body) {
    platform_.route("POST", kTimetableRoute,
                    [body](const fake::Request&) { return fake::Response::json(200, body); });
  }

  Result<Dashboard> fetch() { return fetch_dashboard(state_, kClock, diagnostics_); }

  FakePlatform platform_;
  SessionState state_;
  std::ostringstream diagnostics_;
};

// The route's answer with its status and/or body replaced.
Script answer(std::optional<int> status, std::optional<std::string> body = std::nullopt) {
  Script script;
  script.status = status;
  script.body = std::move(body);
  return script;
}

const std::string kTimetablePath =
    "/edt/structures/0751234A/common/courses/2026-01-05T09:30:00/2026-01-07T09:30:00";
const std::string kHomeworkPath = "/diary/homeworks/own/2026-01-05/2026-01-19/0751234A";

}  // namespace

TEST_F(DashboardTest, SignedOutFailsWithoutAnyRequest) {
  const auto dashboard = fetch();
  ASSERT_FALSE(dashboard);
  EXPECT_TRUE(dashboard.error().is<AppError::NoSession>());
  EXPECT_TRUE(platform_.requests().empty());
}

TEST_F(DashboardTest, RequestsSentForEachUserShape) {
  struct Case {
    std::string other_keys;
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {R"("structures":["0751234A"],"groupIds":"3eme-B")",
       {"POST " + kTimetablePath, "GET " + kHomeworkPath, "GET /timeline/lastNotifications",
        "GET /chat/rooms"}},
      {R"("structureIds":"0751234A")",
       {"GET " + kHomeworkPath, "GET /timeline/lastNotifications", "GET /chat/rooms"}},
      {R"("classId":"3eme-B")", {"GET /timeline/lastNotifications", "GET /chat/rooms"}},
      {R"("structureIds":[],"classId":"3eme-B")", {"GET /timeline/lastNotifications", "GET /chat/rooms"}},
  };
  for (const auto& c : cases) {
    sign_in(c.other_keys);
    const auto dashboard = fetch();
    ASSERT_TRUE(dashboard) << c.other_keys;
    EXPECT_THAT(requested(), ElementsAreArray(c.requests)) << c.other_keys;
    if (c.requests.size() < 4) {
      EXPECT_FALSE(dashboard->next_course) << c.other_keys;
    }
    if (c.requests.size() < 3) {
      EXPECT_TRUE(dashboard->homework.empty()) << c.other_keys;
    }
  }
}

TEST_F(DashboardTest, FullDashboardFromThePlatform) {
  // A server address with a path and a query: every request goes to its own path.
  sign_in(R"("structureIds":["0751234A"],"classId":"3eme-B")", platform_.url() + "/ent/?x=1#top");
  const auto dashboard = fetch();
  ASSERT_TRUE(dashboard);

  const auto requests = platform_.requests();
  ASSERT_EQ(requests.size(), 4U);
  EXPECT_EQ(requests[0].path, kTimetablePath);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(
      requests[0].body,
      R"({"crossDateFilter":false,"endTime":"2026-01-07T09:30:00","groupExternalIds":[],)"
      R"("groupIds":["3eme-B"],"groupNames":[],"startTime":"2026-01-05T09:30:00","teacherIds":[],"union":false})");
  EXPECT_EQ(requests[2].query, "page=0");
  EXPECT_EQ(requests[3].query, "");
  for (const auto& r : requests) EXPECT_THAT(r.header("Cookie").value_or(""), HasSubstr("oneSessionId="));

  // 09:00-10:00 is in progress; 08:00 has ended.
  ASSERT_TRUE(dashboard->next_course);
  EXPECT_EQ(dashboard->next_course->start_date, "2026-01-05T09:00:00");
  EXPECT_EQ(dashboard->next_course->subject_id, "FRANCAIS");
  std::vector<std::string> due;
  for (const auto& h : dashboard->homework) due.push_back(h.due_date + " " + std::to_string(h.id));
  EXPECT_THAT(due,
              ElementsAreArray({"2026-01-06 4098", "2026-01-06 4105", "2026-01-08 4102", "2026-01-12 4110"}));
  EXPECT_EQ(dashboard->notifications.size(), 3U);
  EXPECT_EQ(dashboard->chat_rooms.size(), 2U);
  EXPECT_THAT(serialize_dashboard(*dashboard),
              HasSubstr(R"("chat_rooms":[{"_id":"room-3b","type":"group",)"));
}

TEST_F(DashboardTest, OneFailingPartLeavesTheOthers) {
  struct Case {
    std::string method;
    std::string path;
    Script script;
  };
  const std::vector<Case> cases = {
      {"POST", kTimetablePath, answer(401)},
      {"POST", kTimetablePath, answer(500)},
      {"POST", kTimetablePath, answer(std::nullopt, "<html>Erreur</html>")},
      {"GET", kHomeworkPath, answer(401)},
      {"GET", kHomeworkPath, answer(std::nullopt, R"([{"id":1}])")},
      {"GET", "/timeline/lastNotifications", answer(401)},
      {"GET", "/timeline/lastNotifications", answer(302)},
      {"GET", "/timeline/lastNotifications", answer(std::nullopt, R"({"status":"ok"})")},
      {"GET", "/chat/rooms", answer(401)},
      {"GET", "/chat/rooms", answer(std::nullopt, R"([{"_id":"r","type":"t","unread":null}])")},
  };
  sign_in();
  for (const auto& c : cases) {
    const std::string label = c.path + " " + std::to_string(c.script.status.value_or(200));
    platform_.clear_scripts();
    platform_.clear_requests();
    platform_.script(c.method, c.path, c.script);
    const auto dashboard = fetch();
    ASSERT_TRUE(dashboard) << label;
    EXPECT_EQ(platform_.requests().size(), 4U) << label;
    EXPECT_EQ(!dashboard->next_course, c.path == kTimetablePath) << label;
    EXPECT_EQ(dashboard->homework.empty(), c.path == kHomeworkPath) << label;
    EXPECT_EQ(dashboard->notifications.empty(), c.path == "/timeline/lastNotifications") << label;
    EXPECT_EQ(dashboard->chat_rooms.empty(), c.path == "/chat/rooms") << label;
  }
  ASSERT_TRUE(state_.current());  // a 401 never ends the session
}

TEST_F(DashboardTest, AListAnswerPastTheEntryCapLeavesItsPartEmpty) {
  const auto list = [](std::size_t count, std::string_view element) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) out += fmt::format("{}{}", i ? "," : "", element);
    return out + "]";
  };
  struct Case {
    std::string method;
    std::string path;
    std::function<std::string(std::size_t)> answer;  // with that many entries
  };
  const std::vector<Case> cases = {
      {"POST", kTimetablePath,
       [&](std::size_t n) {
         return list(n, R"({"startDate":"2026-01-05T10:00:00","endDate":"2026-01-05T11:00:00"})");
       }},
      {"GET", kHomeworkPath,
       [&](std::size_t n) { return list(n, R"({"id":1,"due_date":"2026-01-06","description":""})"); }},
      {"GET", "/timeline/lastNotifications",
       [&](std::size_t n) { return R"({"results":)" + list(n, "{}") + "}"; }},
      {"GET", "/chat/rooms", [&](std::size_t n) { return list(n, R"({"_id":"r","type":"t"})"); }},
  };
  sign_in();
  for (const auto& c : cases) {
    for (const std::size_t count : {strict_json::max_list_entries, strict_json::max_list_entries + 1}) {
      const std::string label = c.path + " with " + std::to_string(count) + " entries";
      platform_.clear_scripts();
      platform_.script(c.method, c.path, answer(std::nullopt, c.answer(count)));
      diagnostics_.str("");
      const auto dashboard = fetch();
      ASSERT_TRUE(dashboard) << label;
      const bool refused = count > strict_json::max_list_entries;
      const std::size_t held = c.path == kTimetablePath  ? (dashboard->next_course ? count : 0)
                               : c.path == kHomeworkPath ? dashboard->homework.size()
                               : c.path == "/chat/rooms" ? dashboard->chat_rooms.size()
                                                         : dashboard->notifications.size();
      EXPECT_EQ(held, refused ? 0 : count) << label;
      EXPECT_FALSE(dashboard->chat_rooms.empty() && c.path != "/chat/rooms") << label;
      if (c.path == "/chat/rooms" && refused) {
        EXPECT_THAT(diagnostics_.str(),
                    HasSubstr("mais réponse illisible (invalid length: more than 10000 elements"))
            << label;
      }
    }
  }
}

TEST_F(DashboardTest, NextCourseChoice) {
  const auto course = [](const char* subject, const char* start, const char* end) {
    return fmt::format(R"({{"subjectId":"{}","startDate":"2026-01-05T{}","endDate":"2026-01-05T{}"}})",
                       subject, start, end);
  };
  struct Case {
    std::vector<std::string> courses;
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {{course("late", "11:00:00", "12:00:00"), course("soon", "10:00:00", "11:00:00")}, "soon"},
      {{course("next", "09:40:00", "10:40:00"), course("running", "08:30:00", "10:30:00")}, "running"},
      {{course("ends-now", "08:30:00", "09:30:00"), course("next", "09:40:00", "10:00:00")}, "ends-now"},
      {{course("ended", "08:30:00", "09:29:59"), course("next", "09:40:00", "10:00:00")}, "next"},
      {{course("first", "10:00:00", "11:00:00"), course("second", "10:00:00", "10:30:00")}, "first"},
      {{course("ended", "07:00:00", "08:00:00")}, std::nullopt},
      {{}, std::nullopt},
  };
  const PelmoClient client = sign_in();
  for (const auto& c : cases) {
    std::string body = "[";
    for (const auto& text : c.courses) body += (body.size() > 1 ? "," : "") + text;
    answer_courses(body + "]");
    const auto next = fetch_next_course(client, "0751234A", "3eme-B", kClock);
    ASSERT_TRUE(next) << body;
    EXPECT_EQ(*next ? (*next)->subject_id : std::nullopt, c.chosen) << body;
  }
}

TEST_F(DashboardTest, ClientOperationErrorsFollowTheRequestPattern) {
  const PelmoClient client = sign_in();
  platform_.script("POST", kTimetablePath, answer(403));
  platform_.script("GET", kHomeworkPath, answer(401));
  platform_.script("GET", "/timeline/lastNotifications", answer(std::nullopt, "<html></html>"));
  EXPECT_EQ(fetch_next_course(client, "0751234A", "3eme-B", kClock).error(),
            AppError::server(403, "Impossible de récupérer l'emploi du temps"));
  EXPECT_TRUE(fetch_homework(client, "0751234A", kClock).error().is<AppError::NoSession>());
  EXPECT_TRUE(fetch_notifications(client).error().is<AppError::Network>());
  platform_.script("GET", kHomeworkPath, answer(500));
  EXPECT_EQ(fetch_homework(client, "0751234A", kClock).error(),
            AppError::server(500, "Impossible de récupérer les devoirs"));
  platform_.script("GET", "/timeline/lastNotifications", answer(503));
  EXPECT_EQ(fetch_notifications(client).error(),
            AppError::server(503, "Impossible de récupérer les notifications"));
}

TEST_F(DashboardTest, ChatRoomDiagnostics) {
  const PelmoClient client = sign_in();
  const std::string get_line = "[chat] GET " + platform_.url() + "/chat/rooms\n";
  struct Case {
    Script script;
    std::string lines;  // after the GET line
    std::size_t rooms;
  };
  const std::string two_rooms = R"([{"_id":"a","type":"direct"},)"
                                "\n"
                                "[\"b\",\"group\",\"Club\",\"Z\xC3\xA9\xFF\xC3\",3]]";
  const std::string two_rooms_text = R"([{"_id":"a","type":"direct"},)"
                                     "\n"
                                     R"(["b","group","Club","Zé��",3]])";
  const std::vector<Case> cases = {
      {answer(401, "secret"), "[chat] -> 401 (session non authentifiée pour /chat/rooms)\n", 0},
      {answer(std::nullopt, two_rooms), "[chat] -> 200 OK, 2 salon(s) : " + two_rooms_text + "\n", 2},
      {answer(404, "introuvable\nvraiment"), "[chat] -> 404 Not Found: introuvable\nvraiment\n", 0},
      {answer(std::nullopt, R"([{"_id":"a","type":"direct","lastMessageAt":"hier"}])"),
       R"([chat] -> 200 OK mais réponse illisible (invalid type: string "hier", expected i64 at line 1 column 50) — corps: [{"_id":"a","type":"direct","lastMessageAt":"hier"}])"
       "\n",
       0},
      {answer(599, ""), "[chat] -> 599 <unknown status code>: \n", 0},
      {answer(302, ""), "[chat] -> 302 Found: \n", 0},
  };
  for (const auto& c : cases) {
    platform_.script("GET", "/chat/rooms", c.script);
    diagnostics_.str("");
    const auto rooms = fetch_chat_rooms(client, diagnostics_);
    EXPECT_EQ(diagnostics_.str(), get_line + c.lines);
    EXPECT_EQ(rooms.size(), c.rooms);
  }
  platform_.script("GET", "/chat/rooms", answer(std::nullopt, two_rooms));
  EXPECT_EQ(fetch_chat_rooms(client, diagnostics_).at(1).name, "Zé��");

  platform_.script("GET", "/chat/rooms", answer(std::nullopt, ""));
  diagnostics_.str("");
  EXPECT_TRUE(fetch_chat_rooms(client, diagnostics_).empty());
  const std::string text = diagnostics_.str();
  EXPECT_TRUE(text.starts_with(get_line + "[chat] -> 200 OK mais réponse illisible (")) << text;
  EXPECT_TRUE(text.ends_with(") — corps: \n")) << text;
}

// Every chat-room line, the reader's message in it included, is UTF-8, whole up to the bound,
// and past it cut with the count of bytes left out, the line feed and the count within the bound.
TEST_F(DashboardTest, ALongChatRoomAnswerIsLoggedUpToTheBoundWithTheCountLeftOut) {
  const PelmoClient client = sign_in();
  const std::string get_line = "[chat] GET " + platform_.url() + "/chat/rooms\n";
  constexpr std::size_t kBound = 64 * 1024;
  constexpr std::size_t kLarge = 4 * 1024 * 1024;
  // Rooms of exactly `size` bytes, their title made of "é"s (two bytes each).
  const auto rooms = [](std::size_t size) {
    std::string out = R"([{"_id":"a","type":"direct","title":")";
    while (out.size() + 5 <= size) out += "é";
    if (out.size() + 4 == size) out += "e";
    return out + "\"}]";
  };
  const auto last_message_at = [](const std::string& value) {
    return R"([{"_id":"a","type":"direct","lastMessageAt":)" + value + "}]";
  };
  const std::string long_error(kBound + 10, 'x');
  struct Case {
    std::string what;
    std::optional<int> status;
    std::string body;
    std::string start;         // of the line
    std::string answer_after;  // the words the answer follows
  };
  const std::vector<Case> cases = {
      {"readable rooms", std::nullopt, rooms(kBound + 100), "[chat] -> 200 OK, 1 salon(s) : [{", " : "},
      {"an error status", 500, long_error, "[chat] -> 500 Internal Server Error: xxx", ": "},
      {"an unreadable answer", std::nullopt, long_error,
       "[chat] -> 200 OK mais réponse illisible (parse error at line 1, column ", ") — corps: "},
      {"a long string for a number", std::nullopt, last_message_at('"' + std::string(kLarge, 'S') + '"'),
       R"([chat] -> 200 OK mais réponse illisible (invalid type: string "SSS)", ") — corps: "},
      {"a long floating point for a number", std::nullopt,
       last_message_at("0." + std::string(kLarge, '0') + "1"),
       "[chat] -> 200 OK mais réponse illisible (invalid type: floating point `0.000", ") — corps: "},
      {"a number past a double", std::nullopt, last_message_at("1" + std::string(kLarge, '0')),
       "[chat] -> 200 OK mais réponse illisible (number overflow parsing '1000", ") — corps: "},
      {"ill-formed bytes", std::nullopt, std::string(kLarge, '\xFF'),
       "[chat] -> 200 OK mais réponse illisible (parse error at line 1, column ", ") — corps: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform_.script("GET", "/chat/rooms", answer(c.status, c.body));
    diagnostics_.str("");
    fetch_chat_rooms(client, diagnostics_);
    const std::string text = diagnostics_.str();
    ASSERT_TRUE(text.starts_with(get_line) && text.ends_with('\n'));
    const std::string line = text.substr(get_line.size(), text.size() - get_line.size() - 1);
    EXPECT_TRUE(shell::is_utf8(line));
    EXPECT_TRUE(line.starts_with(c.start)) << line.substr(0, 200);
    const std::size_t tail = line.rfind("… [");
    ASSERT_NE(tail, std::string::npos);
    EXPECT_LE(line.size() + 1, kBound);
    EXPECT_GT(line.size() + 1, kBound - 4);  // only a character that would not fit is left out at the cut
    // The words before the answer, the reader's message among them, are short and whole.
    const std::size_t answer_at = line.find(c.answer_after) + c.answer_after.size();
    EXPECT_LT(answer_at, 512u);
    // Counted in bytes of the answer as text, where an ill-formed byte is the three of U+FFFD.
    const std::size_t whole = answer_at + shell::decode_utf8_lossy(c.body).size();
    EXPECT_EQ(line.substr(tail), fmt::format("… [{} octets non écrits]", whole - tail));
  }
  // A line of exactly the bound, its line feed included, is written whole.
  const std::string prefix = "[chat] -> 200 OK, 1 salon(s) : ";
  platform_.script("GET", "/chat/rooms", answer(std::nullopt, rooms(kBound - 1 - prefix.size())));
  diagnostics_.str("");
  fetch_chat_rooms(client, diagnostics_);
  EXPECT_EQ(diagnostics_.str(), get_line + prefix + rooms(kBound - 1 - prefix.size()) + "\n");
}

TEST_F(DashboardTest, ChatRoomRequestLineShowsTheAddressWithoutUserInformation) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(platform_.port());
  const PelmoClient client = sign_in(
      R"("structureIds":[])", "http://jeanne:s3cr3t@127.0.0.1:" + std::to_string(platform_.port()) + "/ent/");
  EXPECT_TRUE(fetch_chat_rooms(client, diagnostics_).size() > 0);
  EXPECT_THAT(diagnostics_.str(), testing::StartsWith("[chat] GET " + origin + "/chat/rooms\n"));
  EXPECT_THAT(diagnostics_.str(), testing::Not(HasSubstr("s3cr3t")));
}

TEST_F(DashboardTest, ChatRoomsWithoutAnAnswerWriteOnlyWhatHappened) {
  // A mail link parses but cannot take a path: nothing is written or sent.
  const auto mail = PelmoClient::create("mailto:someone@example.fr");
  ASSERT_TRUE(mail);
  EXPECT_TRUE(fetch_chat_rooms(*mail, diagnostics_).empty());
  EXPECT_EQ(diagnostics_.str(), "");

  const fake::RefusingPort refusing;
  const auto closed = PelmoClient::create(refusing.url());
  ASSERT_TRUE(closed);
  EXPECT_TRUE(fetch_chat_rooms(*closed, diagnostics_).empty());
  EXPECT_EQ(diagnostics_.str(), "[chat] GET " + refusing.url() + "/chat/rooms\n");
}
