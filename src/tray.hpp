#pragma once

// The notification-area icon and its menu: back to the dashboard or the settings,
// the platform in the browser, or quit.

#include <string>
#include <string_view>

#include "shell/app_handle.hpp"

namespace velmora {

// The script that asks the page to show a screen ("/" or "/settings").
std::string navigate_script(std::string_view path);

// The themed name of the application's icon when it is installed (in a data
// folder's hicolor theme), so that hosts may look it up; empty otherwise.
std::string installed_icon_name();

// Creates the icon "main-tray" with its menu; the tray host's error otherwise.
shell::ShellResult create_tray(const shell::App& app);

void handle_tray_menu_event(const shell::App& app, const std::string& item_id);
// Ends the program with exit code 0: the menu's "Quitter", and the same for the
// desktop's Quit and the termination signals, where no icon may be shown.
void quit_program(const shell::App& app);
// Only a left click, once the button is released, goes to the dashboard.
void handle_tray_icon_event(const shell::App& app, const shell::TrayIconEvent& event);

// Asks the page of window "main" for the screen at `path`, then brings the window forward.
void navigate_to(const shell::App& app, std::string_view path);

// The "Ouvrir Velmora" item: the platform's home in the browser, on a task of its own.
void open_pelmo_from_tray(const shell::App& app);

}  // namespace velmora
