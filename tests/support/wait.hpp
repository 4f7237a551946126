#pragma once

// How the native tests wait for something that happens on another thread or in
// another process. Every wait gives up after one bound: it only keeps a broken
// build from hanging, it never measures speed. VELMORA_TEST_TIME_SCALE stretches
// it (the test script sets it higher for sanitizer builds).

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace velmora::testing {

inline double time_scale() {
  const char* text = std::getenv("VELMORA_TEST_TIME_SCALE");
  const double scale = text ? std::strtod(text, nullptr) : 1.0;
  return scale >= 1.0 ? scale : 1.0;
}

// The bound of every wait: 60 s (longer than any interval of the program a test
// waits out, e.g. the shortest poll), times the scale.
inline std::chrono::milliseconds wait_bound() {
  return std::chrono::milliseconds(static_cast<std::int64_t>(60'000 * time_scale()));
}

// Checks the condition until it holds; gives up after wait_bound(). Between checks
// it runs `between` (e.g. one iteration of a main loop the test owns), or naps.
// The failure names what was awaited and for how long.
inline ::testing::AssertionResult wait_until(const std::function<bool()>& condition,
                                             const std::string& what = "the condition",
                                             const std::function<void()>& between = {}) {
  const auto bound = wait_bound();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return ::testing::AssertionFailure() << "gave up waiting for " << what << " after " << bound.count()
                                           << " ms (VELMORA_TEST_TIME_SCALE " << time_scale() << ")";
    }
    if (between) {
      between();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace velmora::testing
