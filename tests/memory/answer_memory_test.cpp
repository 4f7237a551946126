// Platform answers near the cap cost the program a bounded multiple of their size,
// both while they are read and for as long as their records are kept: members the
// program does not know are kept as compact text, never as a tree of nodes. The
// heap of the thread that sends the request and reads the answer is counted; the
// fake platform serves from threads of its own.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "counting_heap.hpp"
#include "dashboard.hpp"
#include "fake_platform.hpp"
#include "pelmo_client.hpp"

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
