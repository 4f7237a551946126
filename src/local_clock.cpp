#include "local_clock.hpp"

#include <ctime>

#include <fmt/format.h>

namespace velmora {

using namespace std::chrono;

std::tm local_calendar(std::time_t time) {
  // localtime_r reads the zone only once per process; tzset makes it look again.
  tzset();
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

local_seconds system_local_now() {
  const std::tm local = local_calendar(std::time(nullptr));
  const year_month_day date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                            day{static_cast<unsigned>(local.tm_mday)}};
  // tm_sec may be 60 on a leap second; the wall clock then reads the next minute.
  return local_days{date} + hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec};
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

}  // namespace velmora
