/*
 * Hands a second launch of the program to the one already running. Installing adds the
 * command-line flag to the GApplication and connects its command-line signal to a handler. For a
 * remote invocation, the handler copies the arguments and working directory and passes them to the
 * callback, with the app if it still exists. A local invocation only activates the application.
 */
#include "single_instance.hpp"

namespace velmora::shell::plugins {
namespace {

struct Binding {
  std::weak_ptr<AppHandle> app;
  SecondInstanceCallback callback;
};

int on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  // Both branches return 0. The callback is skipped when the app is already gone or no callback
  // was given.
  if (!g_application_command_line_get_is_remote(command_line)) {
    g_application_activate(application);
    return 0;
  }
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  if (auto app = binding->app.lock(); app && binding->callback) binding->callback(app, args, cwd ? cwd : "");
  return 0;
}

}  // namespace

void install_single_instance(GApplication* application, std::weak_ptr<AppHandle> app,
                             SecondInstanceCallback callback) {
  g_application_set_flags(application, static_cast<GApplicationFlags>(g_application_get_flags(application) |
                                                                      G_APPLICATION_HANDLES_COMMAND_LINE));
  // The Binding lives as long as the signal connection: GLib runs the destroy notifier when the
  // handler is disconnected or the application is finalized.
  g_signal_connect_data(
      application, "command-line", G_CALLBACK(on_command_line),
      new Binding{std::move(app), std::move(callback)},
      [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); }, G_CONNECT_DEFAULT);
}

}  // namespace velmora::shell::plugins
