// Platform answers near the cap cost the program a bounded multiple of their size,
// both while they are read and for as long as their records are kept: members the
// program does not know are kept as compact text, never as a tree of nodes. The
// heap of the thread that sends the request and reads the answer is counted; the
// fake platform serves from threads of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "counting_heap.hpp"
#include "dashboard.hpp"
#include "fake_platform.hpp"
#include "pelmo_client.hpp"
#include "session.hpp"
#include "strict_json.hpp"

namespace velmora {
namespace {

using fake::FakePlatform;
using fake::Response;
using testing::HeapWatch;

constexpr std::size_t kCap = 8 * 1024 * 1024;
constexpr std::size_t kNearTheCap = kCap - 64 * 1024;
// What a capped answer may cost, in multiples of its size: while it is read (its
// bytes included) and once only the records are left.
constexpr std::ptrdiff_t kPeakTimes = 6;
constexpr std::ptrdiff_t kKeptTimes = 2;

// The shapes a tree of nodes pays most for: empty objects (each one a node and a
// map), and many small members, here in reverse key order so they must be sorted.
std::string unknown_members(std::size_t size) {
  std::string out = R"("apps":[{})";
  while (out.size() < size / 2) out += ",{}";
  out += R"(],"prefs":{)";
  for (int key = 9'999'999; out.size() < size; --key)
    fmt::format_to(std::back_inserter(out), R"("k{}":0,)", key);
  out.back() = '}';
  return out;
}

std::string user_record(std::size_t size) {
  return R"({"userId":"u","structureIds":["s"],)" + unknown_members(size - 40) + "}";
}

// Notifications of about 4 KiB, each with members the program does not know.
std::string timeline(std::size_t size, std::size_t& count) {
  std::string out = R"({"results":[)";
  for (count = 0; out.size() + 4200 < size; ++count) {
    if (count > 0) out += ',';
    out += fmt::format(R"({{"_id":"n{}","type":"MESSAGERIE","date":{{"$date":{}}},)", count, count);
    out += unknown_members(4096) + "}";
  }
  return out + "]}";
}

class AnswerMemory : public ::testing::Test {
 protected:
  void SetUp() override { platform.start(); }

  void serve(const char* path, std::string answer) {
    platform.route("GET", path, [answer = std::move(answer)](const fake::Request&) {
      return Response::json(200, answer);
    });
  }

  FakePlatform platform;
};

TEST_F(AnswerMemory, ARecordNearTheCapCostsABoundedMultipleOfItsSize) {
  const auto client = PelmoClient::create(platform.url());
  ASSERT_TRUE(client);
  std::size_t notification_count = 0;
  std::optional<Result<UserInfo>> user;
  std::optional<Result<std::vector<TimelineNotification>>> notifications;
  struct Case {
    const char* what;
    const char* path;
    std::string answer;
    std::function<void()> read_and_check;  // keeps what it read
  };
  const Case cases[] = {
      {"user record", "/auth/oauth2/userinfo", user_record(kNearTheCap),
       [&] {
         user = fetch_user_info(*client);
         ASSERT_TRUE(*user) << (*user).error().message();
         EXPECT_EQ((*user)->structure_id(), "s");
       }},
      {"timeline", "/timeline/lastNotifications", timeline(kNearTheCap, notification_count),
       [&] {
         notifications = fetch_notifications(*client);
         ASSERT_TRUE(*notifications) << (*notifications).error().message();
         EXPECT_EQ((*notifications)->size(), notification_count);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LT(c.answer.size(), kCap);
    ASSERT_GT(c.answer.size(), kCap - 128 * 1024);
    serve(c.path, c.answer);
    const auto size = static_cast<std::ptrdiff_t>(c.answer.size());
    HeapWatch heap;
    c.read_and_check();
    EXPECT_LE(heap.peak(), kPeakTimes * size) << "peak " << heap.peak() / size << " times the answer";
    EXPECT_LE(heap.in_use(), kKeptTimes * size) << "kept " << heap.in_use() / size << " times the answer";
  }
}

// A JSON list of `count` entries made by `entry(i, padding)`, padded so that the
// whole answer is just under the byte cap.
std::string list_near_the_cap(std::size_t count,
                              const std::function<std::string(std::size_t, std::string)>& entry) {
  const std::size_t bare = entry(0, "").size() + 1;
  const std::string padding((kNearTheCap / count) - bare - 8, 'p');
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + entry(i, padding);
  return out + "]";
}

// The dashboard's four list answers at both caps at once (each just under 8 MiB
// with the most entries a list may hold), read and written as the page is sent
// it: the program's peak stays far below what one answer of tiny entries used to
// cost (about 1.2 GB). An answer of such entries past the count is refused early.
TEST_F(AnswerMemory, TheDashboardsListAnswersAtBothCapsStayWithinABound) {
  constexpr std::ptrdiff_t kProgramBound = 300 * 1024 * 1024;
  constexpr std::size_t kEntries = strict_json::max_list_entries;
  const std::string courses = list_near_the_cap(1, [](std::size_t, const std::string& padding) {
    // One course whose label lists hold the rest of the entries.
    std::string labels;
    const std::string label = "\"" + padding.substr(0, padding.size() / (kEntries + 100)) + "\"";
    for (std::size_t i = 1; i < kEntries / 2; ++i) labels += (i > 1 ? "," : "") + label;
    return R"({"startDate":"2026-01-05T10:00:00","endDate":"2026-01-05T11:00:00","roomLabels":[)" + labels +
           R"(],"teacherIds":[)" + labels + "]}";
  });
  const std::string homework = list_near_the_cap(kEntries, [](std::size_t i, const std::string& padding) {
    return fmt::format(R"({{"id":{},"due_date":"2026-01-06","description":"{}"}})", i, padding);
  });
  const std::string timeline =
      R"({"results":)" +
      list_near_the_cap(kEntries,
                        [](std::size_t i, const std::string& padding) {
                          return fmt::format(
                              R"({{"_id":"n{}","type":"NEWS","message":"{}","params":{{"a":[1,{{}}]}}}})", i,
                              padding);
                        }) +
      "}";
  const std::string rooms = list_near_the_cap(kEntries, [](std::size_t i, const std::string& padding) {
    return fmt::format(R"({{"_id":"r{}","type":"group","title":"{}","unread":1}})", i, padding);
  });
  for (const auto* answer : {&courses, &homework, &timeline, &rooms}) ASSERT_LT(answer->size(), kCap);
  platform.route("POST", "/edt/structures/{structure}/common/courses/{start}/{end}",
                 [&](const fake::Request&) { return Response::json(200, courses); });
  platform.route("GET", "/diary/homeworks/own/{first}/{last}/{structure}",
                 [&](const fake::Request&) { return Response::json(200, homework); });
  serve("/timeline/lastNotifications", timeline);
  serve("/chat/rooms", rooms);
  auto client = PelmoClient::create(platform.url());
  ASSERT_TRUE(client);
  auto user = parse_user_info(R"({"userId":"u","structureIds":["s"],"classId":"g"})");
  ASSERT_TRUE(user);
  SessionState state;
  state.replace(Session{*client, *user, platform.url()});
  const auto now = [] {
    return LocalTime{std::chrono::local_days{std::chrono::January / 5 / 2026} + std::chrono::hours(9)};
  };
  std::ostringstream diagnostics;
  {
    HeapWatch heap;
    auto dashboard = fetch_dashboard(state, now, diagnostics);
    ASSERT_TRUE(dashboard);
    EXPECT_TRUE(dashboard->next_course);
    EXPECT_EQ(dashboard->homework.size(), kEntries);
    EXPECT_EQ(dashboard->notifications.size(), kEntries);
    EXPECT_EQ(dashboard->chat_rooms.size(), kEntries);
    const std::string page_payload = serialize_dashboard(*dashboard);
    std::cout << "four list answers at both caps: peak " << heap.peak() / (1024 * 1024) << " MiB, kept "
              << heap.in_use() / (1024 * 1024) << " MiB, page's payload "
              << page_payload.size() / (1024 * 1024) << " MiB\n";
    EXPECT_LE(heap.peak(), kProgramBound) << "peak " << heap.peak() / (1024 * 1024) << " MiB";
  }
  // The old worst case: an answer of empty entries just under the byte cap.
  std::string tiny = R"({"results":[{})";
  while (tiny.size() + 4 < kNearTheCap) tiny += ",{}";
  tiny += "]}";
  serve("/timeline/lastNotifications", tiny);
  HeapWatch heap;
  const auto refused = fetch_notifications(*client);
  std::cout << "timeline of " << (tiny.size() - 13) / 3 << " empty entries: peak "
            << heap.peak() / (1024 * 1024) << " MiB\n";
  EXPECT_TRUE(!refused && refused.error().is<AppError::Network>());
  EXPECT_LE(heap.peak(), 2 * static_cast<std::ptrdiff_t>(kCap));
}

TEST_F(AnswerMemory, AnAnswerPastTheCapEndsBeforeItIsHeld) {
  const auto client = PelmoClient::create(platform.url());
  ASSERT_TRUE(client);
  serve("/auth/oauth2/userinfo", R"({"userId":"u","padding":")" + std::string(kCap, 'a') + "\"}");
  HeapWatch heap;
  const auto user = fetch_user_info(*client);
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().message(), "Erreur réseau: réponse trop volumineuse (plus de 8 Mio)");
  EXPECT_LE(heap.peak(), 2 * static_cast<std::ptrdiff_t>(kCap));
}

}  // namespace
}  // namespace velmora
