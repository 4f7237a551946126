#pragma once

// The process plug-in's restart: the program starts again in place.

#include "shell/app_handle.hpp"
#include "shell/plugin.hpp"

namespace velmora::shell::plugins {

// Replaces this process with a fresh start of the same executable and arguments
// (same process id, so no second instance is ever seen). Returns only on failure.
ShellResult restart_process();

// Module "process": exit {code}, restart.
class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  bool handle(std::string_view operation, Invocation& call) override;
};

}  // namespace velmora::shell::plugins
