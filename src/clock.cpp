/*
 * Gives the local wall clock, its text forms and sleeps that a stop request can end. local_now
 * shifts the UTC instant by the zone offset the C library reports at that moment. The formatters
 * split a local second count into date and time of day. interruptible_sleep cuts long durations
 * into day-long waits on a condition variable that only a stop request or a time-out ends.
 */
#include "clock.hpp"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace velmora {

using namespace std::chrono;

LocalTime local_now() {
  const auto now = time_point_cast<microseconds>(system_clock::now());
  const std::time_t utc = system_clock::to_time_t(now);
  // localtime_r reads the zone only once per process; tzset makes it look again.
  tzset();
  std::tm local{};
  localtime_r(&utc, &local);
  // tm_gmtoff is the offset east of UTC in seconds, so a UTC+2 reading adds 7200 s while the
  // microseconds of the instant are kept.
  return LocalTime{now.time_since_epoch() + seconds{local.tm_gmtoff}};
}

std::string format_local_date(local_seconds time) {
  const year_month_day date{floor<days>(time)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

std::string format_local_date_time(local_seconds time) {
  const hh_mm_ss clock{time - floor<days>(time)};
  return fmt::format("{}T{:02}:{:02}:{:02}", format_local_date(time), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

bool interruptible_wait(std::stop_token stop, milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // The predicate never holds, so only the time-out or a stop request ends the wait; the local
  // mutex and variable exist just to block on.
  cv.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

bool interruptible_sleep(std::stop_token stop, seconds duration) {
  constexpr seconds piece = hours{24};
  while (duration > seconds::zero()) {
    const auto step = std::min(duration, piece);
    if (!interruptible_wait(stop, step)) return false;
    duration -= step;
  }
  return !stop.stop_requested();
}

}  // namespace velmora
