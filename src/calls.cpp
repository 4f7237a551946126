#include "calls.hpp"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "config.hpp"
#include "models.hpp"
#include "notify_rules.hpp"
#include "shell/text_encoding.hpp"
#include "url.hpp"

namespace velmora {

namespace {

constexpr const char* tray_id = "main-tray";
constexpr const char* idle_tooltip = "Velmora Desktop";

using SteadyTime = std::chrono::steady_clock::time_point;

// The pending expiries of one application's indicator. Every call waits as long, so
// they fall due in the order they were scheduled.
struct Expiries {
  shell::App app;
  Clock clock;
  std::deque<SteadyTime> due;
};

// One timer per application, present while it has expiries pending: its one task
// sleeps until the earliest, clears the indicator, and removes the timer when none
// is left, so a flood of calls never costs more than that task.
struct Timers {
  std::mutex mutex;
  std::map<const shell::AppHandle*, std::shared_ptr<Expiries>> by_app;
};

// Never destroyed: a timer task may still be asleep while the process exits.
Timers& timers() {
  static auto* all = new Timers;
  return *all;
}

void retire(const std::shared_ptr<Expiries>& timer) {
  std::lock_guard lock(timers().mutex);
  auto& by_app = timers().by_app;
  if (auto it = by_app.find(timer->app.get()); it != by_app.end() && it->second == timer) by_app.erase(it);
}

void run_expiries(const std::shared_ptr<Expiries>& timer, std::stop_token stop) {
  for (;;) {
    SteadyTime next;
    {
      std::lock_guard lock(timers().mutex);
      if (timer->due.empty()) {
        timers().by_app.erase(timer->app.get());
        return;
      }
      next = timer->due.front();
    }
    if (const auto now = timer->clock.steady(); next > now) {
      if (!timer->clock.sleep(stop, std::chrono::ceil<std::chrono::seconds>(next - now)))
        return retire(timer);
      continue;
    }
    {
      std::lock_guard lock(timers().mutex);
      timer->due.pop_front();
    }
    set_call_indicator(timer->app, std::nullopt);
  }
}

}  // namespace

std::string serialize_incoming_call(const IncomingCall& call) {
  nlohmann::ordered_json json;
  json["room_id"] = call.room_id;
  json["label"] = strict_json::cut_text(call.label, page_text_bounds.text);
  json["voice_only"] = call.voice_only;
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void on_incoming_call(const shell::App& app, const IncomingCall& call, const Clock& clock) {
  const UserPreferences prefs = load_preferences().value_or(UserPreferences{});
  app->emit("incoming-call", serialize_incoming_call(call));

  if (!prefs.notifications.videoconference || is_quiet_time(prefs.quiet_hours, clock.now)) {
    shell::write_error_line({"[chat-ws] appel entrant sans notification (préférence ou heures calmes)"});
    return;
  }
  show_notification(app, call.voice_only ? "📞 Appel vocal entrant" : "🎥 Appel vidéo entrant", call.label);
  set_call_indicator(app, call.label);
  if (auto window = app->get_window("main")) {
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
  }
  expire_call_indicator(app, clock);
}

void set_call_indicator(const shell::App& app, const std::optional<std::string>& label) {
  auto tray = app->tray_by_id(tray_id);
  if (!tray) return;
  if (label) {
    (void)tray->set_title("📞");
    (void)tray->set_tooltip("Appel en cours — " + *label);
  } else {
    (void)tray->set_title(std::nullopt);
    (void)tray->set_tooltip(idle_tooltip);
  }
}

void expire_call_indicator(const shell::App& app, const Clock& clock) {
  const SteadyTime due = clock.steady() + call_indicator_timeout;
  std::shared_ptr<Expiries> started;
  {
    std::lock_guard lock(timers().mutex);
    auto& timer = timers().by_app[app.get()];
    if (!timer) started = timer = std::make_shared<Expiries>(Expiries{app, clock, {}});
    timer->due.push_back(due);
  }
  if (!started) return;
  // Without its task the indicator stays until dismissed; the shell says why.
  if (!app->spawn([started](std::stop_token stop) { run_expiries(started, stop); })) retire(started);
}

std::string build_call_url(std::string_view server_url, std::string_view room_id) {
  while (server_url.ends_with('/')) server_url.remove_suffix(1);
  return std::string(server_url) + "/chat?call=" + url_encode(room_id);
}

std::string url_encode(std::string_view text) { return percent_encode(text, "-._~"); }

}  // namespace velmora
