#pragma once

// Local wall-clock time: the operating system's clock in its time zone, without
// offset. Operations that depend on the time of day take a LocalClock so tests
// can fix the instant.

#include <chrono>
#include <ctime>
#include <functional>
#include <string>

namespace velmora {

using LocalClock = std::function<std::chrono::local_seconds()>;

// A time broken down in the operating system's time zone as it is now: a zone
// changed since the last reading (TZ, the zone file) is read again.
std::tm local_calendar(std::time_t time);

// Now, on the local calendar of the operating system's time zone.
std::chrono::local_seconds system_local_now();

// "%Y-%m-%dT%H:%M:%S" and "%Y-%m-%d", zero-padded, 24-hour, no offset.
std::string format_local_date_time(std::chrono::local_seconds time);
std::string format_local_date(std::chrono::local_seconds time);

}  // namespace velmora
