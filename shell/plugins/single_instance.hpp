#pragma once

// Single instance: the application is unique on the session bus; a later launch
// hands its arguments and working directory to the running one and ends.

#include <functional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "shell/app_handle.hpp"

namespace velmora::shell::plugins {

using SecondInstanceCallback =
    std::function<void(const App& app, const std::vector<std::string>& args, const std::string& cwd)>;

// Call before the application is registered or run. The first launch is
// activated as usual; every later launch reaches `callback` once, on the main
// thread of the first. `app` is held weakly.
void install_single_instance(GApplication* application, std::weak_ptr<AppHandle> app,
                             SecondInstanceCallback callback);

}  // namespace velmora::shell::plugins
