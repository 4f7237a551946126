#pragma once

// Single instance: the application is unique on the session bus; a later launch
// hands its arguments and working directory to the running one and ends.

#include <functional>
#include <string>
#include <vector>

#include "shell/plugin.hpp"

namespace velmora::shell::plugins {

using SecondInstanceCallback =
    std::function<void(const App& app, const std::vector<std::string>& args, const std::string& cwd)>;

// Module "single-instance": no operations for the page.
class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
  std::string_view name() const override { return "single-instance"; }
  void configure(ShellOptions& options) override { options.single_instance = true; }
  void on_second_instance(const App& app, const std::vector<std::string>& args,
                          const std::string& cwd) override {
    if (callback_) callback_(app, args, cwd);
  }

 private:
  SecondInstanceCallback callback_;
};

}  // namespace velmora::shell::plugins
