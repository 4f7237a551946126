#pragma once

// A clock for the background loops whose sleeps are recorded instead of waited:
// each returns at once until `limit` sleeps were asked for; `on_wait` runs first
// with the sleep's number (1-based).
//
// The loop may hand its clock to a task that outlives it (a call's indicator expiry
// keeps a copy), so the clock's copies share the record instead of pointing at this
// object; once this object is gone they still record, but no longer run `on_wait`,
// whose captures may be gone with it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "clock.hpp"

namespace velmora {

class RecordedWaits {
 public:
  explicit RecordedWaits(std::size_t limit, std::function<void(std::size_t)> on_wait = {})
      : record_(std::make_shared<Record>(limit, std::move(on_wait))) {}
  ~RecordedWaits() {
    std::lock_guard lock(record_->mutex);  // waits for an `on_wait` under way
    record_->on_wait = nullptr;
  }
  RecordedWaits(const RecordedWaits&) = delete;
  RecordedWaits& operator=(const RecordedWaits&) = delete;

  Clock clock() const {
    Clock clock;
    clock.sleep = [record = record_](std::stop_token stop, std::chrono::seconds d) {
      std::lock_guard lock(record->mutex);
      record->waits.push_back(d);
      const std::size_t count = record->waits.size();
      if (record->on_wait) record->on_wait(count);
      return count < record->limit && !stop.stop_requested();
    };
    return clock;
  }

  std::vector<std::chrono::seconds> seconds() const {
    std::lock_guard lock(record_->mutex);
    return record_->waits;
  }

 private:
  struct Record {
    Record(std::size_t limit, std::function<void(std::size_t)> on_wait)
        : limit(limit), on_wait(std::move(on_wait)) {}
    std::mutex mutex;
    std::vector<std::chrono::seconds> waits;
    const std::size_t limit;
    std::function<void(std::size_t)> on_wait;
  };
  std::shared_ptr<Record> record_;
};

}  // namespace velmora
