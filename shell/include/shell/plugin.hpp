#pragma once

// The plug-in interface of the shell.
//
// A plug-in is registered on the Builder; plug-ins are kept in registration order
// and every hook below is called in that order, on the main thread.
//
// Life of a plug-in:
//   1. configure(options)  when the application is built, before anything runs:
//                          ask for shell-wide behaviour (e.g. single instance).
//   2. setup(host)         once the event loop has started, before the windows of
//                          the context are created and before the program's setup
//                          step. Provide services here (opener, notifier). An error
//                          is fatal: the application ends with it.
//   3. handle(op, call)    for each platform operation "<name>.<op>" that a page
//                          invokes and that the page permissions allow (the shell
//                          checks permissions before calling). Answer through
//                          call.responder, at once or later, from any thread; never
//                          block the main thread. Return false for an operation the
//                          plug-in does not have: the shell answers not_found_error.
//   4. on_second_instance  (only when single_instance was asked) a later launch of
//                          the program handed its arguments and working directory
//                          over to this one; that later process then ends.
//   5. on_exit(code)       after the event loop has ended and the application has
//                          released its bus name; spawned tasks have been asked to stop.
//
// Module names the page uses (the operation part after the dot is the plug-in's):
//   "single-instance", "log", "opener", "notification", "store", "updater", "process".
// The shell's own modules are "event" (listen, unlisten), "window" (show, hide,
// set_focus, unminimize, close, is_visible, title) and "app" (name, version, identifier).

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/command.hpp"
#include "shell/context.hpp"

namespace velmora::shell {

// Shell-wide behaviour that plug-ins may ask for before the application runs.
struct ShellOptions {
  // One running instance per session bus: later launches hand over and end.
  bool single_instance = false;
};

// Opens an address with the system's handler. The shell calls it for
// AppHandle::open_url and for link clicks meant for the browser, and only with
// addresses that the opener's address rules allow (PagePermissions::opener).
using OpenUrlService = std::function<ShellResult(const std::string& url)>;

// Shows a desktop notification (title and body). Called from worker threads only.
using NotifyService = std::function<ShellResult(const std::string& title, const std::string& body)>;

// The notification-area icons of the application.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual std::expected<std::shared_ptr<TrayIcon>, std::string> create(const App& app, TrayConfig config) = 0;
  virtual std::shared_ptr<TrayIcon> find(std::string_view id) = 0;
};

// What a plug-in gets at setup.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  virtual App app() const = 0;
  virtual const AppContext& context() const = 0;
  // Replace the shell's default service (the last one provided wins).
  virtual void provide_opener(OpenUrlService open) = 0;
  virtual void provide_notifier(NotifyService notify) = 0;
  virtual void provide_tray_host(std::shared_ptr<TrayHost> host) = 0;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The module name under which the page reaches the plug-in's operations.
  virtual std::string_view name() const = 0;
  virtual void configure(ShellOptions& /*options*/) {}
  virtual ShellResult setup(PluginHost& /*host*/) { return {}; }
  virtual bool handle(std::string_view /*operation*/, Invocation& /*call*/) { return false; }
  virtual void on_second_instance(const App& /*app*/, const std::vector<std::string>& /*args*/,
                                  const std::string& /*cwd*/) {}
  virtual void on_exit(int /*code*/) {}
};

}  // namespace velmora::shell
