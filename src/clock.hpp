#pragma once

// Time as the program sees it: the local wall clock, its text forms, and sleeps that end
// early when their task is asked to stop. Whatever depends on the time of day or sleeps
// takes its clock (a `Clock`, or just its `now`) so tests can fix the instant.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

namespace velmora {

// A wall-clock reading in the local time zone, without the zone.
using LocalTime = std::chrono::local_time<std::chrono::microseconds>;

// Current local date and time in the operating system's time zone as it is now: a zone
// changed since the last reading (TZ, the zone file) is read again.
LocalTime local_now();

// "%Y-%m-%dT%H:%M:%S" and "%Y-%m-%d", zero-padded, 24-hour, no offset.
std::string format_local_date_time(std::chrono::local_seconds time);
std::string format_local_date(std::chrono::local_seconds time);

// Sleeps for the duration unless stop is requested first; true when the whole
// duration passed. Durations beyond what the steady clock can represent are
// slept in pieces, so any length waits at least that long.
bool interruptible_sleep(std::stop_token stop, std::chrono::seconds duration);
// One wait of at most a day: the same, for durations finer than a second.
bool interruptible_wait(std::stop_token stop, std::chrono::milliseconds duration);

// A value: code may keep a copy beyond the call that was given it (a call's indicator
// expiry keeps the chat task's), so what its functions use must live as long as they do.
struct Clock {
  std::function<LocalTime()> now = local_now;
  std::function<bool(std::stop_token, std::chrono::seconds)> sleep = interruptible_sleep;
  // For deadlines: the time that sleeps measure, which no clock or time-zone change moves.
  std::function<std::chrono::steady_clock::time_point()> steady = std::chrono::steady_clock::now;
};

}  // namespace velmora
