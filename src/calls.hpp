#pragma once

// Incoming calls: the "incoming-call" event, the desktop notification, the tray
// indicator and its timeouts, and the browser address of a call.

#include <chrono>
#include <optional>
#include <string>

#include "clock.hpp"
#include "shell/app_handle.hpp"

namespace velmora {

struct IncomingCall {
  std::string room_id;
  std::string label;
  bool voice_only = false;
  friend bool operator==(const IncomingCall&, const IncomingCall&) = default;
};

// Compact JSON: {"room_id":…,"label":…,"voice_only":…}, the label within `page_text_bounds`.
std::string serialize_incoming_call(const IncomingCall& call);

inline constexpr std::chrono::seconds call_indicator_timeout{180};

// Rings for a call: the event always; the notification, tray indicator, window raise
// and indicator timeout only when neither the preferences nor quiet hours silence it.
void on_incoming_call(const shell::App& app, const IncomingCall& call, const Clock& clock = {});

// Marks the tray icon "main-tray" with a call in progress (label) or takes the mark away.
void set_call_indicator(const shell::App& app, const std::optional<std::string>& label);

// Clears the indicator once the timeout has passed on the clock; never cancelled. The
// expiries of one application run on one task, however many calls are pending.
void expire_call_indicator(const shell::App& app, const Clock& clock = {});

// The call's page in the platform's web application.
std::string build_call_url(std::string_view server_url, std::string_view room_id);

// Percent-encoding with exactly RFC 3986's unreserved characters left alone.
std::string url_encode(std::string_view text);

}  // namespace velmora
