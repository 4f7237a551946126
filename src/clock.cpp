#include "clock.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "local_clock.hpp"

namespace velmora {

LocalTime local_now() {
  using namespace std::chrono;
  const auto now = time_point_cast<microseconds>(system_clock::now());
  const std::tm local = local_calendar(system_clock::to_time_t(now));
  return LocalTime{now.time_since_epoch() + std::chrono::seconds{local.tm_gmtoff}};
}

bool interruptible_wait(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

bool interruptible_sleep(std::stop_token stop, std::chrono::seconds duration) {
  constexpr std::chrono::seconds piece = std::chrono::hours{24};
  while (duration > std::chrono::seconds::zero()) {
    const auto step = std::min(duration, piece);
    if (!interruptible_wait(stop, step)) return false;
    duration -= step;
  }
  return !stop.stop_requested();
}

}  // namespace velmora
