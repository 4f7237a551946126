#pragma once

// The GTK/WebKitGTK application handle and its windows.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <typeindex>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_handle.hpp"
#include "shell/builder.hpp"
#include "shell/command.hpp"
#include "shell/context.hpp"
#include "shell/plugin.hpp"

namespace velmora::shell::gtk {

class GtkApp;

// Window "main" and its web view. Lives on the main thread; its public Window
// operations may be called from any thread.
class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;
  ~WebWindow() override;

  // Main thread. The page is loaded at once.
  static std::shared_ptr<WebWindow> create(const std::shared_ptr<GtkApp>& app, const WindowSettings& settings,
                                           WebKitWebContext* context, bool automation);

  std::string label() const override { return label_; }
  ShellResult show() override;
  ShellResult hide() override;
  ShellResult minimize() override;
  ShellResult unminimize() override;
  ShellResult set_focus() override;
  ShellResult eval(const std::string& script) override;
  void on_window_event(std::function<void(WindowEvent&)> handler) override;

  // Main thread only, below.
  WebKitWebView* web_view() const { return view_; }
  GtkWindow* gtk_window() const { return window_; }
  bool alive() const { return window_ != nullptr; }
  bool visible() const;
  // Counts the pages committed in the view; an answer carries the one it was asked from.
  std::uint64_t generation() const { return generation_; }
  // The committed page is the app's own (app origin, top frame).
  bool own_page() const { return own_page_; }

  std::uint64_t add_listener(const std::string& event);
  void remove_listener(const std::string& event, std::uint64_t id);
  bool listens(const std::string& event) const;

  // Settles call `id` of the page, unless the page was replaced since (generation).
  void answer(std::uint64_t generation, double id, bool ok, std::string value_json);
  void deliver_event(const std::string& event, const std::shared_ptr<const std::string>& payload_json);

 private:
  WebWindow(std::weak_ptr<GtkApp> app, std::string label);
  ShellResult on_main(void (*op)(GtkWindow*));
  void call_page(const char* body, GVariant* arguments);
  void window_event(WindowEvent::Kind kind, bool* prevented);
  bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void open_outside(WebKitNavigationAction* action, bool new_window);
  void on_message(JSCValue* value);
  void on_commit();

  std::weak_ptr<GtkApp> app_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool automation_ = false;
  std::uint64_t generation_ = 0;
  bool own_page_ = false;
  std::map<std::string, std::vector<std::uint64_t>, std::less<>> listeners_;
  std::uint64_t next_listener_ = 1;
  std::vector<std::function<void(WindowEvent&)>> handlers_;
};

// The application handle of the GTK backend.
class GtkApp final : public AppHandle {
 public:
  GtkApp(AppContext context, std::map<std::type_index, std::shared_ptr<void>> states, CommandHandler handler,
         SetupStep setup, QuitHandler on_quit_request, std::vector<std::unique_ptr<Plugin>> plugins);
  ~GtkApp() override;

  // AppHandle
  void emit(const std::string& event, std::string payload_json) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  std::expected<std::shared_ptr<TrayIcon>, std::string> create_tray(TrayConfig config) override;
  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) override;
  ShellResult notify(const std::string& title, const std::string& body) override;
  ShellResult open_url(const std::string& url) override;
  ShellResult spawn(std::function<void(std::stop_token)> task) override;
  void run_on_main(std::function<void()> work) override;
  void exit(int code) override;

  const AppContext& context() const { return context_; }
  std::shared_ptr<GtkApp> self() { return std::static_pointer_cast<GtkApp>(shared_from_this()); }

  // Runs the event loop (main thread); see Application::run.
  std::expected<int, std::string> run(int argc, char** argv);

  // A request of a page: {"id": n, "cmd": name, "args": {...}}. Main thread.
  void handle_request(const std::shared_ptr<WebWindow>& window, const std::string& json_text);

  GtkApplication* gtk_application() const { return gtk_app_; }

 protected:
  std::shared_ptr<void> find_state(std::type_index type) override;

 private:
  struct Host;
  struct Tasks;
  void start();
  ShellResult create_windows();
  void second_instance(GApplicationCommandLine* command_line);
  // The "quit" action and the termination signals, when the program handles quit requests.
  void accept_quit_requests();
  void stop_quit_requests();
  void quit(int code, std::optional<std::string> error);
  std::optional<std::expected<nlohmann::json, std::string>> builtin_operation(
      const std::shared_ptr<WebWindow>& window, std::string_view module, std::string_view operation,
      const Invocation& call);
  void finish_tasks();

  AppContext context_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  CommandHandler handler_;
  SetupStep setup_;
  QuitHandler on_quit_request_;
  std::vector<guint> signal_sources_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  ShellOptions options_;
  bool automation_ = false;

  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  bool started_ = false;
  bool quitting_ = false;
  int exit_code_ = 0;
  std::optional<std::string> error_;

  mutable std::mutex mutex_;  // guards the fields below, read from worker threads
  std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows_;
  OpenUrlService opener_;
  NotifyService notifier_;
  std::shared_ptr<TrayHost> tray_host_;

  std::shared_ptr<Tasks> tasks_;
};

}  // namespace velmora::shell::gtk
