#pragma once

// A clock the test drives: local (and steady) time stands still until advance() moves it, and
// sleepers wake when the time they wait for is reached (or their task is stopped).

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "clock.hpp"
#include "wait.hpp"

namespace velmora::testing {

class ManualClock {
 public:
  explicit ManualClock(LocalTime start) : shared_(std::make_shared<Shared>()) { shared_->now = start; }

  Clock clock() const {
    return Clock{[shared = shared_] {
                   std::lock_guard lock(shared->mutex);
                   return shared->now;
                 },
                 [shared = shared_](std::stop_token stop, std::chrono::seconds duration) {
                   std::unique_lock lock(shared->mutex);
                   shared->requested.push_back(duration);
                   const LocalTime deadline = shared->now + duration;
                   ++shared->sleeping;
                   shared->cv.notify_all();
                   const bool woke = shared->cv.wait(lock, stop, [&] { return shared->now >= deadline; });
                   --shared->sleeping;
                   shared->cv.notify_all();
                   return woke;
                 },
                 [shared = shared_] {
                   std::lock_guard lock(shared->mutex);
                   return std::chrono::steady_clock::time_point{shared->now.time_since_epoch()};
                 }};
  }

  void advance(std::chrono::seconds by) {
    std::lock_guard lock(shared_->mutex);
    shared_->now += by;
    shared_->cv.notify_all();
  }

  // Waits until exactly `count` tasks are asleep on this clock (or the wait bound passes).
  bool wait_for_sleepers(int count) {
    std::unique_lock lock(shared_->mutex);
    return shared_->cv.wait_for(lock, wait_bound(), [&] { return shared_->sleeping == count; });
  }

  std::vector<std::chrono::seconds> requested_sleeps() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->requested;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable_any cv;
    LocalTime now;
    int sleeping = 0;
    std::vector<std::chrono::seconds> requested;
  };
  std::shared_ptr<Shared> shared_;
};

// A local date and time for tests, e.g. at(2026, 3, 14, 23, 30).
inline LocalTime at(int y, unsigned mo, unsigned d, int h, int mi, int s = 0,
                    std::chrono::microseconds fraction = {}) {
  using namespace std::chrono;
  return LocalTime{local_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + fraction};
}

}  // namespace velmora::testing
