#pragma once

// Desktop notifications (title and body only) through libnotify.

#include <string>

#include <memory>
#include "shell/app_handle.hpp"
#include "shell/plugin.hpp"

namespace velmora::shell::plugins {

class Notifier {
 public:
  explicit Notifier(std::string app_name);

  // Shows one notification. A synchronous D-Bus call that a stuck server can
  // hold for 25 s: call it from a worker thread, never from the main thread.
  // When the server interprets markup, the body is escaped so that it shows
  // exactly the text given.
  ShellResult show(const std::string& title, const std::string& body) const;

 private:
  std::string app_name_;
};

// Module "notification": notify {title, body}, shown from a worker thread, and
// is_permission_granted (always true here). Also
// the shell's notifier for AppHandle::notify.
class NotificationPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  ShellResult setup(PluginHost& host) override;
  bool handle(std::string_view operation, Invocation& call) override;

 private:
  std::shared_ptr<Notifier> notifier_;
};

}  // namespace velmora::shell::plugins
