#pragma once

// Sets proxy variables for a test's lifetime; every other proxy variable, no_proxy
// included, is unset meanwhile, so the machine's own settings cannot bypass the proxy.

#include <cstdlib>
#include <map>
#include <string>

namespace velmora::testing {

class ScopedProxyEnvironment {
 public:
  explicit ScopedProxyEnvironment(const std::map<std::string, std::string>& values) {
    for (const char* name : kNames) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedProxyEnvironment() {
    for (const char* name : kNames) {
      ::unsetenv(name);
      if (const auto found = saved_.find(name); found != saved_.end())
        ::setenv(name, found->second.c_str(), 1);
    }
  }
  ScopedProxyEnvironment(const ScopedProxyEnvironment&) = delete;
  ScopedProxyEnvironment& operator=(const ScopedProxyEnvironment&) = delete;

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::map<std::string, std::string> saved_;
};

}  // namespace velmora::testing
