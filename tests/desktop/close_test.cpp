// Closing window "main" where a notification-area host shows the icon, and where
// none does (stock GNOME): there a hidden window would be out of reach.

#include <optional>

#include <gtest/gtest.h>

#include "desktop_peers.hpp"
#include "gtk/native.hpp"
#include "lib.hpp"
#include "shell_harness.hpp"
#include "tray.hpp"
#include "window_manager.hpp"

namespace velmora::testing {
namespace {

struct WindowState {
  bool shown = false;  // not hidden
  bool minimised = false;
};

WindowState window_state(ShellHarness& h) {
  WindowState state;
  h.on_main([&] {
    GtkWidget* widget = GTK_WIDGET(shell::gtk::gtk_window_of(h.main_window()));
    GdkWindow* window = gtk_widget_get_window(widget);
    state.shown = gtk_widget_get_visible(widget);
    state.minimised = window && (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED);
  });
  return state;
}

TEST(CloseRequest, MinimisesWhileNoHostShowsTheIconAndHidesWhileOneDoes) {
  WindowManager window_manager;
  ASSERT_TRUE(window_manager.ready());
  ShellHarness harness;
  harness.on_setup = [](const shell::App& app) {
    ASSERT_TRUE(create_tray(app));
    install_close_handler(app);
  };
  auto code = harness.run([](ShellHarness& h) {
    ASSERT_TRUE(h.report("loaded"));
    auto tray = h.app()->tray_by_id("main-tray");
    ASSERT_TRUE(tray);
    int closes = 0;
    // Closes the window, waits for `expected`, then checks the page still runs.
    auto close_then = [&](auto expected) {
      h.on_main([&] { gtk_window_close(shell::gtk::gtk_window_of(h.main_window())); });
      EXPECT_TRUE(wait_until([&] { return expected(window_state(h)); }));
      std::string tag = "after-close-" + std::to_string(++closes);
      h.page("fixture.call('" + tag + "', 'echo', {value: 1})");
      EXPECT_TRUE(h.report(tag));
    };
    auto minimised = [](WindowState s) { return s.shown && s.minimised; };
    auto hidden = [](WindowState s) { return !s.shown; };
    auto bring_back = [&] {
      ASSERT_TRUE(h.main_window()->show());
      ASSERT_TRUE(h.main_window()->unminimize());
      ASSERT_TRUE(wait_until([&] {
        auto s = window_state(h);
        return s.shown && !s.minimised;
      }));
    };

    // No watcher at all.
    close_then(minimised);
    bring_back();

    // A watcher with no host registered: nothing shows the icon either.
    std::optional<TrayHost> host;
    h.on_main([&] { host.emplace(TrayHost::Options{.host = false}); });
    // Registered, and told there is no host: before that, has_host is false whatever the answer.
    ::testing::AssertionResult told = ::testing::AssertionFailure();
    h.on_main([&] { told = host->host_state_read(); });
    ASSERT_TRUE(told);
    EXPECT_FALSE(tray->has_host());
    close_then(minimised);
    bring_back();

    // A host appears: close hides the window, as the icon brings it back.
    h.on_main([&] { host->register_host(); });
    ASSERT_TRUE(wait_until([&] { return tray->has_host(); }));
    close_then(hidden);
    bring_back();

    // The panel goes away: minimised again.
    h.on_main([&] { host.reset(); });
    ASSERT_TRUE(wait_until([&] { return !tray->has_host(); }));
    close_then(minimised);
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace velmora::testing
