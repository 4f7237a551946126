#include "app.hpp"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include <glib-unix.h>

#include "asset_scheme.hpp"
#include "glib_proxy.hpp"
#include "main_thread.hpp"
#include "open_link.hpp"
#include "shell/builder.hpp"
#include "shell/permissions.hpp"
#include "shell/proxy_credentials.hpp"
#include "shell/text_encoding.hpp"
#include "sni_tray.hpp"

namespace velmora::shell {

// --- the GTK application handle ------------------------------------------------------------

namespace gtk {

struct GtkApp::Tasks {
  std::mutex mutex;
  std::condition_variable done;
  int running = 0;
  std::stop_source stop;
};

struct GtkApp::Host final : PluginHost {
  explicit Host(GtkApp& app) : app_(app) {}
  App app() const override { return app_.self(); }
  const AppContext& context() const override { return app_.context_; }
  void provide_opener(OpenUrlService open) override {
    std::lock_guard lock(app_.mutex_);
    app_.opener_ = std::move(open);
  }
  void provide_notifier(NotifyService notify) override {
    std::lock_guard lock(app_.mutex_);
    app_.notifier_ = std::move(notify);
  }
  void provide_tray_host(std::shared_ptr<TrayHost> host) override {
    std::lock_guard lock(app_.mutex_);
    app_.tray_host_ = std::move(host);
  }
  GtkApp& app_;
};

GtkApp::GtkApp(AppContext context, std::map<std::type_index, std::shared_ptr<void>> states,
               CommandHandler handler, SetupStep setup, QuitHandler on_quit_request,
               std::vector<std::unique_ptr<Plugin>> plugins)
    : context_(std::move(context)),
      states_(std::move(states)),
      handler_(std::move(handler)),
      setup_(std::move(setup)),
      on_quit_request_(std::move(on_quit_request)),
      plugins_(std::move(plugins)),
      tray_host_(std::make_shared<SniTrayHost>()),
      tasks_(std::make_shared<Tasks>()) {}

GtkApp::~GtkApp() = default;

std::shared_ptr<Window> GtkApp::get_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::expected<std::shared_ptr<TrayIcon>, std::string> GtkApp::create_tray(TrayConfig config) {
  std::shared_ptr<TrayHost> host;
  {
    std::lock_guard lock(mutex_);
    host = tray_host_;
  }
  if (!host) return std::unexpected("no notification-area host");
  return host->create(self(), std::move(config));
}

std::shared_ptr<TrayIcon> GtkApp::tray_by_id(std::string_view id) {
  std::lock_guard lock(mutex_);
  return tray_host_ ? tray_host_->find(id) : nullptr;
}

ShellResult GtkApp::notify(const std::string& title, const std::string& body) {
  NotifyService notifier;
  {
    std::lock_guard lock(mutex_);
    notifier = notifier_;
  }
  if (!notifier) return std::unexpected("no notification service");
  return notifier(title, body);
}

ShellResult GtkApp::open_url(const std::string& url) {
  if (!url_allowed(context_.permissions.opener, url)) return std::unexpected("address not allowed: " + url);
  OpenUrlService opener;
  {
    std::lock_guard lock(mutex_);
    opener = opener_;
  }
  return opener ? opener(url) : open_with_default_handler(url);
}

ShellResult GtkApp::spawn(std::function<void(std::stop_token)> task) {
  auto tasks = tasks_;
  {
    std::lock_guard lock(tasks->mutex);
    ++tasks->running;
  }
  auto finished = [tasks] {
    {
      std::lock_guard lock(tasks->mutex);
      --tasks->running;
    }
    tasks->done.notify_all();
  };
  try {
    // Detached: a task blocked on the network must never hold up the exit.
    std::thread([tasks, task = std::move(task), finished] {
      try {
        task(tasks->stop.get_token());
      } catch (const std::exception& e) {
        write_error_line({"velmora shell: task failed: ", e.what()});
      } catch (...) {
        write_error_line({"velmora shell: task failed"});
      }
      finished();
    }).detach();
  } catch (const std::exception& e) {
    write_error_line({"velmora shell: cannot start a task: ", e.what()});
    finished();
    return std::unexpected(task_start_error(e.what()));
  }
  return {};
}

void GtkApp::run_on_main(std::function<void()> work) { invoke_on_main(std::move(work)); }

void GtkApp::exit(int code) {
  invoke_on_main([app = self(), code] { app->quit(code, std::nullopt); });
}

std::shared_ptr<void> GtkApp::find_state(std::type_index type) {
  auto it = states_.find(type);  // filled before the application runs, read-only since
  return it == states_.end() ? nullptr : it->second;
}

void GtkApp::quit(int code, std::optional<std::string> error) {
  if (quitting_) return;  // the first exit decides the code
  quitting_ = true;
  exit_code_ = code;
  error_ = std::move(error);
  if (gtk_app_) g_application_quit(G_APPLICATION(gtk_app_));
}

std::expected<int, std::string> GtkApp::run(int argc, char** argv) {
#ifdef VELMORA_WEBDRIVER
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation_ = true;
  }
#endif
  for (auto& plugin : plugins_) plugin->configure(options_);
  auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!options_.single_instance) flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
  gtk_app_ = gtk_application_new(context_.config.identifier.c_str(), flags);
  if (!gtk_app_) return std::unexpected("invalid application identifier " + context_.config.identifier);
  g_signal_connect(
      gtk_app_, "command-line",
      G_CALLBACK(+[](GApplication*, GApplicationCommandLine* command_line, gpointer data) -> int {
        auto* app = static_cast<GtkApp*>(data);
        if (g_application_command_line_get_is_remote(command_line)) {
          app->second_instance(command_line);
        } else if (!app->started_) {
          app->start();
        }
        return 0;
      }),
      this);
  // A later launch hands over to the running instance and ends with that one's answer.
  bool handed_over = g_application_register(G_APPLICATION(gtk_app_), nullptr, nullptr) &&
                     g_application_get_is_remote(G_APPLICATION(gtk_app_));
  int status = g_application_run(G_APPLICATION(gtk_app_), argc, argv);

  tasks_->stop.request_stop();
  std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows;
  {
    std::lock_guard lock(mutex_);
    windows.swap(windows_);
  }
  windows.clear();
  if (web_context_) g_object_unref(web_context_);
  web_context_ = nullptr;
  g_object_unref(gtk_app_);
  gtk_app_ = nullptr;
  finish_tasks();
  for (auto& plugin : plugins_) plugin->on_exit(exit_code_);
  // Only now: a second signal during the exit must not cut it short.
  stop_quit_requests();

  if (error_) return std::unexpected(*error_);
  if (handed_over) return status;
  if (!started_)
    return std::unexpected("the application did not start (status " + std::to_string(status) + ")");
  return exit_code_;
}

void GtkApp::finish_tasks() {
  // Loops watching their stop token end at once; a task stuck in a request is left behind.
  std::unique_lock lock(tasks_->mutex);
  tasks_->done.wait_for(lock, std::chrono::seconds(2), [&] { return tasks_->running == 0; });
}

void GtkApp::start() {
  started_ = true;
  accept_quit_requests();
  Host host(*this);
  for (auto& plugin : plugins_) {
    if (auto ok = plugin->setup(host); !ok)
      return quit(1, "plug-in " + std::string(plugin->name()) + ": " + ok.error());
  }
  if (auto ok = create_windows(); !ok) return quit(1, ok.error());
  if (setup_) {
    if (auto ok = setup_(self()); !ok) return quit(1, "setup failed: " + ok.error());
  }
}

ShellResult GtkApp::create_windows() {
  const auto& id = context_.config.identifier;
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), "webview", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), "webview", nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  // Given a proxy address GLib cannot read, the view's network process warns on standard error,
  // quoting it whole with its password; it could not use that proxy anyway, so it goes direct.
  if (std::ranges::any_of(proxy_addresses_from_environment(), glib_refuses_proxy))
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_asset_scheme(web_context_, context_.assets);

  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       auto* app = static_cast<GtkApp*>(data);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, app->context_.config.product_name.c_str());
                       const auto& v = app->context_.package.version;
                       webkit_application_info_set_version(info, v.major, v.minor, v.patch);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(
                           session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                             auto window = static_cast<GtkApp*>(data)->get_window("main");
                             auto* web = static_cast<WebWindow*>(window.get());
                             return web ? web->web_view() : nullptr;
                           }),
                           data);
                     }),
                     this);
  }

  for (const auto& settings : context_.config.windows) {
    if (!settings.create) continue;
    auto window = WebWindow::create(self(), settings, web_context_, automation_);
    std::lock_guard lock(mutex_);
    windows_[settings.label] = std::move(window);
  }
  return {};
}

void GtkApp::accept_quit_requests() {
  if (!on_quit_request_) return;
  // Exported with the application's other actions: the desktop offers it as Quit.
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                     auto* app = static_cast<GtkApp*>(data);
                     app->on_quit_request_(app->self());
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(gtk_app_), G_ACTION(quit));
  g_object_unref(quit);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources_.push_back(g_unix_signal_add(
        signal,
        +[](gpointer data) -> gboolean {
          auto* app = static_cast<GtkApp*>(data);
          app->on_quit_request_(app->self());
          return G_SOURCE_CONTINUE;
        },
        this));
  }
}

void GtkApp::stop_quit_requests() {
  for (guint source : signal_sources_) g_source_remove(source);
  signal_sources_.clear();
}

void GtkApp::second_instance(GApplicationCommandLine* command_line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  std::string directory = cwd ? cwd : "";
  App app = self();
  for (auto& plugin : plugins_) plugin->on_second_instance(app, args, directory);
}

}  // namespace gtk

// --- builder and application ---------------------------------------------------------------

struct Application::Impl {
  std::shared_ptr<gtk::GtkApp> app;
};

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;
Application::~Application() = default;

std::expected<int, std::string> Application::run(int argc, char** argv) {
  return impl_->app->run(argc, argv);
}

App Application::handle() const { return impl_->app; }

struct Builder::State {
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::map<std::type_index, std::shared_ptr<void>> states;
  CommandHandler handler;
  SetupStep setup;
  QuitHandler on_quit_request;
};

Builder::Builder() : state_(std::make_unique<State>()) {}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  state_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::manage_state(std::type_index type, std::shared_ptr<void> state) {
  state_->states[type] = std::move(state);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  state_->handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  state_->setup = std::move(step);
  return *this;
}

Builder& Builder::on_quit_request(QuitHandler handler) {
  state_->on_quit_request = std::move(handler);
  return *this;
}

std::expected<Application, std::string> Builder::build(AppContext context) {
  if (!g_application_id_is_valid(context.config.identifier.c_str())) {
    return std::unexpected("invalid application identifier \"" + context.config.identifier + "\"");
  }
  if (context.config.windows.empty()) return std::unexpected("no window configured");
  auto app = std::make_shared<gtk::GtkApp>(std::move(context), std::move(state_->states),
                                           std::move(state_->handler), std::move(state_->setup),
                                           std::move(state_->on_quit_request), std::move(state_->plugins));
  return Application(std::make_unique<Application::Impl>(Application::Impl{std::move(app)}));
}

}  // namespace velmora::shell
