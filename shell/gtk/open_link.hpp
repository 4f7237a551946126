#pragma once

// The shell's own way to open an address outside the app, used until an opener
// plug-in provides its service. The caller has checked the opener's address rules.

#include <string>

#include "shell/app_handle.hpp"

namespace velmora::shell::gtk {

ShellResult open_with_default_handler(const std::string& url);

}  // namespace velmora::shell::gtk
