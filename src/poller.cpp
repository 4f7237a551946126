#include "poller.hpp"

#include <algorithm>

#include "config.hpp"
#include "dashboard.hpp"
#include "models.hpp"
#include "notify_rules.hpp"
#include "session.hpp"

namespace velmora {

namespace {
constexpr std::chrono::seconds minimum_interval{30};
constexpr std::chrono::seconds unreadable_preferences_interval{120};
}  // namespace

std::chrono::seconds poll_interval(const Result<UserPreferences>& preferences) {
  if (!preferences) return unreadable_preferences_interval;
  // Clamp to what a signed seconds count holds: any larger value only has to wait at least as long.
  constexpr auto longest = static_cast<std::uint64_t>(std::chrono::seconds::max().count());
  const auto secs =
      static_cast<std::chrono::seconds::rep>(std::min(preferences->poll_interval_secs, longest));
  return std::max(std::chrono::seconds{secs}, minimum_interval);
}

std::chrono::seconds run_poll_cycle(const shell::App& app, PollerState& state, const Clock& clock) {
  const auto interval = poll_interval(load_preferences());
  auto sessions = app->state<SessionState>();
  if (!sessions) return interval;
  const std::uint64_t generation = sessions->generation();
  if (!sessions->current()) return interval;
  auto dashboard = fetch_dashboard(*sessions, clock.now);
  if (!dashboard) return interval;
  // Signed out or replaced while fetching: that dashboard belongs to nobody now.
  if (sessions->generation() != generation) return interval;

  const UserPreferences prefs = load_preferences().value_or(UserPreferences{});
  const bool quiet = is_quiet_time(prefs.quiet_hours, clock.now);
  const bool first_run = !state.initialised;
  state.initialised = true;

  notify_new_homework(app, dashboard->homework, state, prefs, quiet, first_run);
  notify_timeline(app, dashboard->notifications, state, prefs, quiet, first_run);
  notify_course_reminder(app, *dashboard, state, prefs, quiet, first_run, clock.now);
  notify_unread_messages(app, dashboard->chat_rooms, state, prefs, quiet, first_run);

  std::string payload = serialize_dashboard(*dashboard);
  *dashboard = {};  // the records go before the page's side copies the payload
  app->emit("dashboard-updated", std::move(payload));
  return interval;
}

void poll_loop(const shell::App& app, std::stop_token stop, const Clock& clock) {
  PollerState state;
  while (!stop.stop_requested()) {
    [[maybe_unused]] const auto interval = run_poll_cycle(app, state, clock);
#ifdef VELMORA_SOAK_POLL_MS
    // Bench build only: days of polls packed into minutes for the memory soak.
    if (!interruptible_wait(stop, std::chrono::milliseconds{VELMORA_SOAK_POLL_MS})) return;
#else
    if (!clock.sleep(stop, interval)) return;
#endif
  }
}

}  // namespace velmora
