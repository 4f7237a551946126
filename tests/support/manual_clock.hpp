#pragma once

// A clock the test drives: local (and steady) time stands still until advance() moves it, and
// sleepers wake when the time they wait for is reached (or their task is stopped).
//
// advance() returns once every task asleep on the clock has looked at the new time: it sleeps on,
// or its sleep has returned. So a check right after it sees what the tasks made of that time, not
// what they had before they woke. What a task does after its sleep returned is not waited for
// (it may need the test to go on): wait for that as for any other work, e.g. for the task to be
// asleep again.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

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
                   return shared->sleep(stop, duration);
                 },
                 [shared = shared_] {
                   std::lock_guard lock(shared->mutex);
                   return std::chrono::steady_clock::time_point{shared->now.time_since_epoch()};
                 }};
  }

  // Fails the test if a sleeper has not looked at the new time within the wait bound.
  void advance(std::chrono::seconds by) {
    std::unique_lock lock(shared_->mutex);
    shared_->now += by;
    ++shared_->moves;
    shared_->behind = shared_->sleeping;
    shared_->cv.notify_all();
    if (!shared_->cv.wait_for(lock, wait_bound(), [&] { return shared_->behind == 0; })) {
      ADD_FAILURE() << "gave up waiting for " << shared_->behind << " of " << shared_->sleeping
                    << " sleepers to see the time moved by " << by.count() << " s after "
                    << wait_bound().count() << " ms (VELMORA_TEST_TIME_SCALE " << time_scale() << ")";
    }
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
    std::uint64_t moves = 0;  // how often advance() moved the time
    int sleeping = 0;
    int behind = 0;  // sleepers that have not looked at the time since its last move
    std::vector<std::chrono::seconds> requested;

    bool sleep(std::stop_token stop, std::chrono::seconds duration) {
      std::unique_lock lock(mutex);
      requested.push_back(duration);
      const LocalTime deadline = now + duration;
      std::uint64_t seen = moves;
      ++sleeping;
      cv.notify_all();
      bool woke = false;
      for (;;) {
        woke = now >= deadline;
        if (woke || stop.stop_requested()) break;
        cv.wait(lock, stop, [&] { return moves != seen; });
        if (moves != seen) {
          seen = moves;
          --behind;
          cv.notify_all();
        }
      }
      // Its last look and its leaving are one step: once advance() returns, a sleeper that woke no
      // longer counts as asleep.
      --sleeping;
      cv.notify_all();
      return woke;
    }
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
