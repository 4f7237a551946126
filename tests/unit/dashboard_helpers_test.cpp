#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "clock.hpp"
#include "dashboard.hpp"
#include "local_clock.hpp"
#include "text_encoding.hpp"

using namespace velmora;

TEST(TextEncoding, OneReplacementPerMaximalIllFormedSubpart) {
  // Cases of the Unicode Standard's discussion of U+FFFD substitution.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain é €  😀", "plain é €  😀"},
      {"a\xFF"
       "b",
       "a\uFFFDb"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong lead, stray continuation
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},            // E0 needs A0..BF next
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xE2\x82", "\uFFFD"},                            // truncated at the end: one
      {"\xE2\x82"
       "A",
       "\uFFFDA"},  // truncated before ASCII: one
      {"\xF0\x9F\x98"
       "\xF0\x9F\x98\x80",
       "\uFFFD😀"},  // truncated, then whole
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},  // the Standard's table 3-8 example
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(decode_utf8_lossy(bytes), text);
}

TEST(Dashboard, StatusTexts) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

TEST(LocalClock, FormatsWithoutOffsetAndAddsOnTheWallClock) {
  using namespace std::chrono;
  const local_seconds t = local_days{2025y / December / 31} + 23h + 5min + 9s;
  EXPECT_EQ(format_local_date_time(t), "2025-12-31T23:05:09");
  EXPECT_EQ(format_local_date(t), "2025-12-31");
  EXPECT_EQ(format_local_date_time(t + seconds{172'800}), "2026-01-02T23:05:09");
  EXPECT_EQ(format_local_date(floor<days>(t) + seconds{1'209'600}), "2026-01-14");
  // The system clock reads as a well-formed local time.
  EXPECT_EQ(format_local_date_time(system_local_now()).size(), 19U);
}

TEST(LocalClock, BothClocksFollowATimeZoneChangedWhileRunning) {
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
    const local_seconds coarse = system_local_now();
    const LocalTime fine = local_now();
    const auto after = system_clock::now();
    // Each reading is the UTC instant it was taken at, moved by the zone's offset.
    EXPECT_GE(coarse.time_since_epoch(), floor<seconds>(before).time_since_epoch() + offset);
    EXPECT_LE(coarse.time_since_epoch(), after.time_since_epoch() + offset);
    EXPECT_GE(fine.time_since_epoch(), floor<microseconds>(before).time_since_epoch() + offset);
    EXPECT_LE(fine.time_since_epoch(), after.time_since_epoch() + offset);
  }
  if (previous) {
    ::setenv("TZ", previous->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}
