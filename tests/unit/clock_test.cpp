#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clock.hpp"

using namespace velmora;

namespace {
using Sleep = std::function<bool(std::stop_token)>;
const std::vector<Sleep> hour_long = {
    [](std::stop_token stop) { return interruptible_sleep(stop, std::chrono::hours{1}); },
    [](std::stop_token stop) { return interruptible_wait(stop, std::chrono::hours{1}); },
};
}  // namespace

TEST(InterruptibleSleep, AStopFromAnotherThreadEndsAnHourLongWaitAsStopped) {
  for (const auto& sleep : hour_long) {
    std::stop_source source;
    std::jthread stopper([&source] { source.request_stop(); });
    EXPECT_FALSE(sleep(source.get_token()));
  }
}

TEST(InterruptibleSleep, AWaitThatRunsItsCourseReportsIt) {
  std::stop_source source;
  EXPECT_TRUE(interruptible_wait(source.get_token(), std::chrono::milliseconds{5}));
  EXPECT_TRUE(interruptible_sleep(source.get_token(), std::chrono::seconds{1}));
  source.request_stop();
  EXPECT_FALSE(interruptible_wait(source.get_token(), std::chrono::milliseconds{5}));
}

TEST(LocalClock, FormatsWithoutOffsetAndAddsOnTheWallClock) {
  using namespace std::chrono;
  const local_seconds t = local_days{2025y / December / 31} + 23h + 5min + 9s;
  EXPECT_EQ(format_local_date_time(t), "2025-12-31T23:05:09");
  EXPECT_EQ(format_local_date(t), "2025-12-31");
  EXPECT_EQ(format_local_date_time(t + seconds{172'800}), "2026-01-02T23:05:09");
  EXPECT_EQ(format_local_date(floor<days>(t) + seconds{1'209'600}), "2026-01-14");
  // The system clock reads as a well-formed local time.
  EXPECT_EQ(format_local_date_time(floor<seconds>(local_now())).size(), 19U);
}

TEST(LocalClock, FollowsATimeZoneChangedWhileRunning) {
  using namespace std::chrono;
  const char* saved = std::getenv("TZ");
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  // POSIX zone texts need no zone files: "XYZ-9" is nine hours ahead of UTC.
  const std::pair<const char*, seconds> zones[] = {
      {"UTC0", 0s}, {"XYZ-9", 9h}, {"ABC+3:30", -(3h + 30min)}, {"UTC0", 0s}};
  for (const auto& [zone, offset] : zones) {
    SCOPED_TRACE(zone);
    ::setenv("TZ", zone, 1);
    const auto before = system_clock::now();
    const LocalTime reading = local_now();
    const auto after = system_clock::now();
    // The reading is the UTC instant it was taken at, moved by the zone's offset.
    EXPECT_GE(reading.time_since_epoch(), floor<microseconds>(before).time_since_epoch() + offset);
    EXPECT_LE(reading.time_since_epoch(), after.time_since_epoch() + offset);
  }
  if (previous) {
    ::setenv("TZ", previous->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}
