#pragma once

// Time as the background services see it: the local wall clock and sleeps that end
// early when their task is asked to stop. Tests swap both for a clock they drive.

#include <chrono>
#include <functional>
#include <stop_token>

namespace velmora {

// A wall-clock reading in the local time zone, without the zone.
using LocalTime = std::chrono::local_time<std::chrono::microseconds>;

// Current local date and time (system zone offset applied).
LocalTime local_now();

// Sleeps for the duration unless stop is requested first; true when the whole
// duration passed. Durations beyond what the steady clock can represent are
// slept in pieces, so any length waits at least that long.
bool interruptible_sleep(std::stop_token stop, std::chrono::seconds duration);
// One wait of at most a day: the same, for durations finer than a second.
bool interruptible_wait(std::stop_token stop, std::chrono::milliseconds duration);

struct Clock {
  std::function<LocalTime()> now = local_now;
  std::function<bool(std::stop_token, std::chrono::seconds)> sleep = interruptible_sleep;
  // For deadlines: the time that sleeps measure, which no clock or time-zone change moves.
  std::function<std::chrono::steady_clock::time_point()> steady = std::chrono::steady_clock::now;
};

}  // namespace velmora
