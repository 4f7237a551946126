#pragma once

// Logging: records go to standard output and to a rotating file in the
// application's log folder, each as well-formed UTF-8 and of bounded size. Callers
// never pass a password, a cookie or a stored session to the logger.

#include <cstddef>
#include <filesystem>
#include <string>

#include "shell/app_handle.hpp"
#include "shell/plugin.hpp"

namespace velmora::shell::plugins {

struct LogSettings {
  std::filesystem::path folder;  // the application's log folder
  std::string file_name = "velmora-desktop.log";
  std::size_t max_file_bytes = 40'000;
  std::size_t max_files = 3;  // rotated files kept besides the current one
};

// The log folder under the user's data folder: <data>/<identifier>/logs.
std::filesystem::path default_log_folder(const std::string& identifier);

// Installs the default logger; later calls replace it.
ShellResult init_logging(const LogSettings& settings);

// Module "log": installs the default logger in the application's log folder.
// It offers the page nothing.
class LoggingPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "log"; }
  ShellResult setup(PluginHost& host) override;
};

}  // namespace velmora::shell::plugins
