#pragma once

// Opening the platform's home and a call's page in the system's browser, through
// the opener plug-in. Neither ever fails: nothing to open, or a failure to open,
// does nothing.

#include <string_view>

#include "session.hpp"
#include "shell/app_handle.hpp"

namespace velmora {

// The signed-in session's address, else the establishment file's server address.
void open_pelmo_home(const shell::App& app, const SessionState& state);

// The call's page on the signed-in session's platform; nothing while signed out.
void open_call_in_browser(const shell::App& app, const SessionState& state, std::string_view room_id);

}  // namespace velmora
