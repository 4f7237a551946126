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

// Members the program does not know, `values` values in all (at least 3), padded with
// text to `size` bytes. Tiny values are the shapes a tree of nodes pays most for: empty
// objects (each one a node and a map), and many small members, here in reverse key order
// so they must be sorted.
std::string unknown_members(std::size_t size, std::size_t values) {
  const std::size_t tiny = values - 3;  // besides "apps", "prefs" and "padding" themselves
  std::string out = R"("apps":[)";
  for (std::size_t i = 0; i < tiny / 2; ++i) out += i ? ",{}" : "{}";
  out += R"(],"prefs":{)";
  for (std::size_t i = 0; i < tiny - tiny / 2; ++i)
    fmt::format_to(std::back_inserter(out), R"({}"k{}":0)", i ? "," : "", 9'999'999 - i);
  out += R"(},"padding":")";
  if (out.size() + 1 < size) out.append(size - out.size() - 1, 'p');
  return out + "\"";
}

// As many values as one answer may hold: the record, userId, structureIds and its text are 4.
std::string user_record(std::size_t size) {
  return R"({"userId":"u","structureIds":["s"],)" + unknown_members(size - 38, strict_json::max_values - 4) +
         "}";
}

// Notifications of about 4 KiB, each with members the program does not know, as many
// values in all as one answer may hold.
std::string timeline(std::size_t size, std::size_t& count) {
  constexpr std::size_t kEntrySize = 4200;
  count = (size - 32) / (kEntrySize + 1);
  // The answer's object and list are 2 values; each entry's object, _id, type, date and $date 5.
  const std::size_t per_entry = (strict_json::max_values - 2) / count - 5;
  std::string out = R"({"results":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    std::string entry = fmt::format(R"({{"_id":"n{}","type":"MESSAGERIE","date":{{"$date":{}}},)", i, i);
    out += entry + unknown_members(kEntrySize - entry.size() - 1, per_entry) + "}";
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

// Answers whose values pass the count, wherever they stand (kept or skipped), are refused
// as they are read: the program never holds them, so neither does the page it sends records
// to. The old worst cases, each just under the byte cap.
TEST_F(AnswerMemory, AnAnswerOfTooManyValuesIsRefusedBeforeItIsHeld) {
  const auto client = PelmoClient::create(platform.url());
  ASSERT_TRUE(client);
  const auto filled = [](std::string head, std::string_view filler, std::string_view tail) {
    while (head.size() + filler.size() + tail.size() < kNearTheCap) head += filler;
    return head + std::string(tail);
  };
  struct Case {
    const char* what;
    const char* path;
    std::string answer;
    std::function<std::optional<AppError>()> read;
  };
  const auto error_of = [](const auto& result) {
    return result ? std::nullopt : std::optional<AppError>(result.error());
  };
  const Case cases[] = {
      {"a timeline entry keeping about 2.8 million empty arrays", "/timeline/lastNotifications",
       filled(R"({"results":[{"_id":"n","extra":[[])", ",[]", "]}]}"),
       [&] { return error_of(fetch_notifications(*client)); }},
      {"a timeline entry keeping one object of about 650,000 keys", "/timeline/lastNotifications",
       [&] {
         std::string out = R"({"results":[{"_id":"n","extra":{"k0":0)";
         for (int key = 1; out.size() + 16 < kNearTheCap; ++key)
           fmt::format_to(std::back_inserter(out), R"(,"k{}":0)", key);
         return out + "}}]}";
       }(),
       [&] { return error_of(fetch_notifications(*client)); }},
      {"a user record keeping about 2.8 million empty arrays", "/auth/oauth2/userinfo",
       filled(R"({"userId":"u","apps":[[])", ",[]", "]}"),
       [&] { return error_of(fetch_user_info(*client)); }},
      {"a timeline answer skipping about 2.8 million empty arrays beside its results",
       "/timeline/lastNotifications", filled(R"({"results":[],"status":[[])", ",[]", "]}"),
       [&] { return error_of(fetch_notifications(*client)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LT(c.answer.size(), kCap);
    serve(c.path, c.answer);
    HeapWatch heap;
    const auto error = c.read();
    std::cout << c.what << ": peak " << heap.peak() / (1024 * 1024) << " MiB\n";
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is<AppError::Network>());
    EXPECT_NE(error->message().find("more than 200000 values in all"), std::string::npos) << error->message();
    // The body itself, and hardly more: nothing of it is kept.
    EXPECT_LE(heap.peak(), 2 * static_cast<std::ptrdiff_t>(kCap))
        << "peak " << heap.peak() / (1024 * 1024) << " MiB";
  }
}

// One message of one 8 MiB text is read whole and sent to the page by its start (a little
// more than the page reads of a fragment): the program's cost stays a small multiple of it.
TEST_F(AnswerMemory, AMessageOfOneLongTextCostsABoundedMultipleOfItsSize) {
  const auto client = PelmoClient::create(platform.url());
  ASSERT_TRUE(client);
  const std::string answer =
      R"({"results":[{"_id":"n","type":"NEWS","message":")" + std::string(kNearTheCap, 'S') + "\"}]}";
  serve("/timeline/lastNotifications", answer);
  const auto size = static_cast<std::ptrdiff_t>(answer.size());
  HeapWatch heap;
  {
    auto notifications = fetch_notifications(*client);
    ASSERT_TRUE(notifications) << notifications.error().message();
    const std::string payload = serialize_dashboard(Dashboard{.notifications = std::move(*notifications)});
    EXPECT_GT(payload.size(), page_text_bounds.markup);
    EXPECT_LT(payload.size(), page_text_bounds.markup + 256);
  }
  std::cout << "one message of one text just under 8 MiB, read and written for the page: peak "
            << heap.peak() / size << " times its size\n";
  EXPECT_LE(heap.peak(), kPeakTimes * size) << "peak " << heap.peak() / size << " times the answer";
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
