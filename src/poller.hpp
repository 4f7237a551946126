#pragma once

// The dashboard poller: fetches the dashboard of the current session on the poll
// interval, lets the notification rules announce what is new, and sends the
// dashboard to the page.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "clock.hpp"
#include "error.hpp"
#include "shell/app_handle.hpp"

namespace velmora {

struct UserPreferences;

// What the poller has seen, for the life of the process: only ever added to.
struct PollerState {
  std::optional<std::string> last_course_reminder;
  std::unordered_set<std::int64_t> seen_homework;
  std::unordered_set<std::string> seen_notifications;
  std::unordered_map<std::string, std::int64_t> unread_by_room;
  bool initialised = false;
};

// The sleep after a cycle: the preferences' interval with a floor of 30 s, or 120 s
// when they could not be read.
std::chrono::seconds poll_interval(const Result<UserPreferences>& preferences);

// One cycle; answers the interval to sleep before the next.
std::chrono::seconds run_poll_cycle(const shell::App& app, PollerState& state, const Clock& clock = {});

// Runs cycles until stop is requested.
void poll_loop(const shell::App& app, std::stop_token stop, const Clock& clock = {});

}  // namespace velmora
