#pragma once

// Opens addresses with the system's default handler (GIO), only those that the
// opener's address rules allow. The page's operation, its link clicks and the
// program's own callers all go through here.

#include <memory>
#include <string>
#include <string_view>

#include "shell/context.hpp"
#include "shell/plugin.hpp"

namespace velmora::shell::plugins {

class Opener {
 public:
  explicit Opener(UrlScope rules) : rules_(std::move(rules)) {}

  bool allows(std::string_view url) const;
  // Hands the address to the default handler; the launch itself is asynchronous.
  ShellResult open_url(const std::string& url) const;

 private:
  UrlScope rules_;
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
