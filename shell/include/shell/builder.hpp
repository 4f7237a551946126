#pragma once

// Building and running the application.
//
//   auto app = velmora::shell::Builder()
//                  .plugin(std::make_unique<SingleInstance>(on_second_instance))
//                  .manage(std::make_shared<SessionState>())
//                  .invoke_handler(dispatch_command)
//                  .setup(setup)
//                  .build(std::move(context));
//   if (!app) { /* report app.error() */ }
//   auto code = app->run(argc, argv);  // returns when the application exits
//
// At run: plug-in setups (registration order), then the windows of the context
// ("main" shows context.config.windows[0].page from the embedded assets), then the
// setup step, once, on the main thread. A failed plug-in setup or setup step ends
// run with its error. AppHandle::exit(code) ends the event loop and run returns code.
// With a quit handler, the desktop's requests to end the application (its exported
// "quit" action, which docks and overviews offer as Quit) and SIGTERM, SIGINT and
// SIGHUP run that handler on the main thread; without one, the signals keep their
// default and no action is exported.

#include <expected>
#include <memory>
#include <string>
#include <typeindex>

#include "shell/app_handle.hpp"
#include "shell/command.hpp"
#include "shell/context.hpp"
#include "shell/plugin.hpp"

namespace velmora::shell {

// Runs once the windows exist; an error is fatal.
using SetupStep = std::function<ShellResult(const App& app)>;
// Runs on the main thread when the desktop or a signal asks the application to end.
using QuitHandler = std::function<void(const App& app)>;

class Application {
 public:
  struct Impl;
  explicit Application(std::unique_ptr<Impl> impl);
  Application(Application&&) noexcept;
  Application& operator=(Application&&) noexcept;
  ~Application();

  // Runs the event loop until the application exits; gives the exit code, or the
  // error that stopped it (a failed setup, an application that could not start).
  // The arguments are only handed to a running instance (single instance); the
  // shipped program reads none of them.
  std::expected<int, std::string> run(int argc, char** argv);

  // The handle of the built application (for tests and hosts).
  App handle() const;

 private:
  std::unique_ptr<Impl> impl_;
};

class Builder {
 public:
  Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;
  ~Builder();

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    return manage_state(std::type_index(typeid(T)), std::move(state));
  }
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupStep step);
  Builder& on_quit_request(QuitHandler handler);

  // The context is owned by the application from then on, read-only.
  std::expected<Application, std::string> build(AppContext context);

 private:
  Builder& manage_state(std::type_index type, std::shared_ptr<void> state);
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora::shell
