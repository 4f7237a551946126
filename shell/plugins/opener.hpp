#pragma once

// Opens addresses with the system's default handler (GIO), only those that the
// opener's address rules allow. The page's operation, its link clicks and the
// program's own callers all go through here.

#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/plugin.hpp"

namespace velmora::shell::plugins {

// A pattern where "*" matches any run of characters, compared case-sensitively.
bool glob_match(std::string_view pattern, std::string_view text);

class Opener {
 public:
  // allow: the patterns of addresses that may be opened; anything else is refused.
  explicit Opener(std::vector<std::string> allow);

  bool allows(std::string_view url) const;
  // Hands the address to the default handler; the launch itself is asynchronous.
  ShellResult open_url(const std::string& url) const;

 private:
  std::vector<std::string> allow_;
};

// Module "opener": open_url {url}. Also the shell's opener for AppHandle::open_url
// and for the page's link clicks, with the context's address rules.
class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  ShellResult setup(PluginHost& host) override;
  bool handle(std::string_view operation, Invocation& call) override;

 private:
  std::shared_ptr<Opener> opener_;
};

}  // namespace velmora::shell::plugins
