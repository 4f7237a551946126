#pragma once

// Start-up: the shell with its plug-ins, the managed session, the command
// handler and the setup step; the window that hides instead of closing; a second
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

// A close request of window "main" is refused and the window hidden.
void hide_on_close(shell::Window& window, shell::WindowEvent& event);

// A later launch shows, unminimizes and focuses window "main"; its arguments are not used.
void on_second_instance(const shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace velmora
