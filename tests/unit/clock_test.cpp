#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "clock.hpp"

using namespace velmora;

namespace {
using Sleep = std::function<bool(std::stop_token)>;
const std::vector<Sleep> hour_long = {
    [](std::stop_token stop) { return interruptible_sleep(stop, std::chrono::hours{1}); },
    [](std::stop_token stop) { return interruptible_wait(stop, std::chrono::hours{1}); },
};
}  // namespace

TEST(InterruptibleSleep, AStopFromAnotherThreadEndsAnHourLongWaitAsStopped) {
  for (const auto& sleep : hour_long) {
    std::stop_source source;
    std::jthread stopper([&source] { source.request_stop(); });
    EXPECT_FALSE(sleep(source.get_token()));
  }
}

TEST(InterruptibleSleep, AWaitThatRunsItsCourseReportsIt) {
  std::stop_source source;
  EXPECT_TRUE(interruptible_wait(source.get_token(), std::chrono::milliseconds{5}));
  EXPECT_TRUE(interruptible_sleep(source.get_token(), std::chrono::seconds{1}));
  source.request_stop();
  EXPECT_FALSE(interruptible_wait(source.get_token(), std::chrono::milliseconds{5}));
}
