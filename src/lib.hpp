#pragma once

// Start-up: the shell with its plug-ins, the managed session, the command
// handler and the setup step; the window that hides (or minimises) instead of closing; a second
// launch that brings the running window forward.

#include <string>
#include <vector>

#include "shell/app_handle.hpp"

namespace velmora {

// Runs the program until it ends; gives the process's exit code. The arguments
// are handed to the shell only (the single-instance hand-over); the program reads none.
int run(int argc, char** argv);

// Once the window exists: the notification-area icon (its failure is fatal), the
// close handler of window "main", then the poller and the chat task.
shell::ShellResult setup(const shell::App& app);

// Subscribes hide_on_close to the events of window "main", if it exists, with
// the state of the notification-area icon "main-tray" at each event.
void install_close_handler(const shell::App& app);

// A close request of window "main" is refused and the window hidden, or only
// minimised while no notification-area host shows the icon: a hidden window
// would then be out of reach.
void hide_on_close(shell::Window& window, shell::WindowEvent& event, bool tray_shown);

// A later launch shows, unminimizes and focuses window "main"; its arguments are not used.
void on_second_instance(const shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace velmora
