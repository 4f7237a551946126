#pragma once

// The process plug-in's restart: the program starts again in place.

#include "shell/app_handle.hpp"

namespace velmora::shell::plugins {

// Replaces this process with a fresh start of the same executable and arguments
// (same process id, so no second instance is ever seen). Returns only on failure.
ShellResult restart_process();

}  // namespace velmora::shell::plugins
