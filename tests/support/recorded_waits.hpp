#pragma once

// A clock for the background loops whose sleeps are recorded instead of waited:
// each returns at once until `limit` sleeps were asked for; `on_wait` runs first
// with the sleep's number (1-based).

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

#include "clock.hpp"

namespace velmora {

struct RecordedWaits {
  std::mutex mutex;
  std::vector<std::chrono::seconds> waits;
  std::size_t limit;
  std::function<void(std::size_t)> on_wait;
  explicit RecordedWaits(std::size_t limit) : limit(limit) {}
  Clock clock() {
    Clock clock;
    clock.sleep = [this](std::stop_token stop, std::chrono::seconds d) {
      std::size_t count;
      {
        std::lock_guard lock(mutex);
        waits.push_back(d);
        count = waits.size();
      }
      if (on_wait) on_wait(count);
      return count < limit && !stop.stop_requested();
    };
    return clock;
  }
  std::vector<std::chrono::seconds> seconds() {
    std::lock_guard lock(mutex);
    return waits;
  }
};

}  // namespace velmora
