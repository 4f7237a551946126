#include "lib.hpp"

#include <malloc.h>
#include <pthread.h>

#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "app_context.hpp"
#include "chat_ws.hpp"
#include "commands.hpp"
#include "plugins/plugins.hpp"
#include "poller.hpp"
#include "session.hpp"
#include "shell/builder.hpp"
#include "shell/text_encoding.hpp"
#include "tray.hpp"

namespace velmora {

namespace {

constexpr std::size_t kStartupStackSize = 8 * 1024 * 1024;
constexpr int kContextFailureCode = 101;

struct ContextBuild {
  std::optional<AppContext> context;
  std::string failure;
};

// Builds the application context on a thread of its own with a large stack and
// waits for it. False when the thread cannot be created.
bool build_context_on_startup_thread(ContextBuild& build) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) {
    build.failure = std::strerror(error);
    return false;
  }
  pthread_attr_setstacksize(&attributes, kStartupStackSize);
  pthread_t thread;
  int error = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto& build = *static_cast<ContextBuild*>(data);
        try {
          build.context.emplace(application_context(embedded_assets()));
        } catch (const std::exception& e) {
          build.failure = e.what();
        } catch (...) {
          build.failure = "unknown exception";
        }
        return nullptr;
      },
      &build);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    build.failure = std::strerror(error);
    return false;
  }
  pthread_join(thread, nullptr);
  return true;
}

// Answers of megabytes pass through the program on every poll, on whichever thread fetched them.
// glibc would keep what they freed: in an arena per thread, and below a mapping threshold that
// rises to the largest block freed. Two arenas and a fixed threshold give it back to the system
// (with lists at the caps, the program's peak went from 311 to 264 MiB, its level from 261 to 214).
void let_freed_memory_go() {
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

void bring_forward(shell::Window& window) {
  (void)window.show();
  (void)window.unminimize();
  (void)window.set_focus();
}

}  // namespace

int run(int argc, char** argv) {
  let_freed_memory_go();
  namespace plugins = shell::plugins;
  shell::Builder builder;
  builder.plugin(std::make_unique<plugins::SingleInstancePlugin>(on_second_instance))
      .plugin(std::make_unique<plugins::LoggingPlugin>())
      .plugin(std::make_unique<plugins::OpenerPlugin>())
      .plugin(std::make_unique<plugins::NotificationPlugin>())
      .plugin(std::make_unique<plugins::StorePlugin>())
      .plugin(std::make_unique<plugins::UpdaterPlugin>())
      .plugin(std::make_unique<plugins::ProcessPlugin>())
      .manage(std::make_shared<SessionState>())
      .invoke_handler(dispatch_command)
      .setup(setup)
      .on_quit_request(quit_program);

  ContextBuild build;
  if (!build_context_on_startup_thread(build)) {
    shell::write_error_line(
        {"velmora-desktop: cannot create the start-up thread with an 8 MiB stack: ", build.failure});
    return 1;
  }
  if (!build.context) {
    shell::write_error_line(
        {"velmora-desktop: the generated application context panicked during creation: ", build.failure});
    return kContextFailureCode;
  }

  auto app = builder.build(std::move(*build.context));
  if (!app) {
    shell::write_error_line({"velmora-desktop: error while running the application: ", app.error()});
    return 1;
  }
  auto code = app->run(argc, argv);
  if (!code) {
    shell::write_error_line({"velmora-desktop: error while running the application: ", code.error()});
    return 1;
  }
  return *code;
}

shell::ShellResult setup(const shell::App& app) {
  if (auto tray = create_tray(app); !tray) return tray;
  install_close_handler(app);
  // A loop that cannot start leaves the rest of the program running; the shell says why.
  (void)app->spawn([app](std::stop_token stop) { poll_loop(app, stop); });
  (void)app->spawn([app](std::stop_token stop) { chat_ws_loop(app, stop); });
  return {};
}

void install_close_handler(const shell::App& app) {
  auto window = app->get_window("main");
  if (!window) return;
  // Weak: the window owns its handlers, which must not keep it or the icon alive.
  std::weak_ptr<shell::Window> own = window;
  std::weak_ptr<shell::TrayIcon> icon = app->tray_by_id("main-tray");
  window->on_window_event([own, icon](shell::WindowEvent& event) {
    auto window = own.lock();
    auto tray = icon.lock();
    if (window) hide_on_close(*window, event, tray && tray->has_host());
  });
}

void hide_on_close(shell::Window& window, shell::WindowEvent& event, bool tray_shown) {
  if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close();
  (void)(tray_shown ? window.hide() : window.minimize());
}

void on_second_instance(const shell::App& app, const std::vector<std::string>& /*args*/,
                        const std::string& /*cwd*/) {
  if (auto window = app->get_window("main")) bring_forward(*window);
}

}  // namespace velmora
