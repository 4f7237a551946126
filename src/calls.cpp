#include "calls.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "config.hpp"
#include "notify_rules.hpp"

namespace velmora {

namespace {
constexpr const char* tray_id = "main-tray";
constexpr const char* idle_tooltip = "Velmora Desktop";
}  // namespace

std::string serialize_incoming_call(const IncomingCall& call) {
  nlohmann::ordered_json json;
  json["room_id"] = call.room_id;
  json["label"] = call.label;
  json["voice_only"] = call.voice_only;
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void on_incoming_call(const shell::App& app, const IncomingCall& call, const Clock& clock) {
  const UserPreferences prefs = load_preferences().value_or(UserPreferences{});
  app->emit("incoming-call", serialize_incoming_call(call));

  if (!prefs.notifications.videoconference || is_quiet_time(prefs.quiet_hours, clock.now)) {
    std::fputs("[chat-ws] appel entrant sans notification (préférence ou heures calmes)\n", stderr);
    return;
  }
  show_notification(app, call.voice_only ? "📞 Appel vocal entrant" : "🎥 Appel vidéo entrant", call.label);
  set_call_indicator(app, call.label);
  if (auto window = app->get_window("main")) {
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
  }
  app->spawn([app, clock](std::stop_token stop) { expire_call_indicator(app, stop, clock); });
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

void expire_call_indicator(const shell::App& app, std::stop_token stop, const Clock& clock) {
  if (clock.sleep(stop, call_indicator_timeout)) set_call_indicator(app, std::nullopt);
}

std::string build_call_url(std::string_view server_url, std::string_view room_id) {
  while (server_url.ends_with('/')) server_url.remove_suffix(1);
  return std::string(server_url) + "/chat?call=" + url_encode(room_id);
}

std::string url_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace velmora
