// Window "main": its settings, close requests, links meant for the browser, and
// the page's storage across restarts.

#include <gtest/gtest.h>

#include "gtk/native.hpp"
#include "shell_harness.hpp"

namespace velmora::testing {
namespace {

// Snapshot of the main window's state; the icon sizes stay 0 when the window has no icon.
struct Geometry {
  int width = 0, height = 0;
  bool resizable = false, decorated = false, visible = false;
  std::string title;
  int icon_width = 0, icon_height = 0;
};

// The GTK reads run inside on_main because GTK is used from the main thread only; the snapshot is
// filled there and returned by value to the test's thread.
Geometry geometry(ShellHarness& h) {
  Geometry g;
  h.on_main([&] {
    GtkWindow* window = shell::gtk::gtk_window_of(h.main_window());
    gtk_window_get_size(window, &g.width, &g.height);
    g.resizable = gtk_window_get_resizable(window);
    g.decorated = gtk_window_get_decorated(window);
    g.visible = gtk_widget_get_visible(GTK_WIDGET(window));
    g.title = gtk_window_get_title(window);
    if (GdkPixbuf* icon = gtk_window_get_icon(window)) {
      g.icon_width = gdk_pixbuf_get_width(icon);
      g.icon_height = gdk_pixbuf_get_height(icon);
    }
  });
  return g;
}

// After the settings are checked, a 100×100 request must come back as 360×480, so the window keeps
// a minimum size. A 1200×1000 request must be honoured exactly.
TEST(MainWindow, OpensWithItsSettingsAndKeepsItsMinimumSize) {
  ShellHarness harness;
  auto code = harness.run([](ShellHarness& h) {
    ASSERT_TRUE(h.report("loaded"));
    auto g = geometry(h);
    EXPECT_EQ(g.title, "Velmora Desktop");
    EXPECT_EQ(g.width, 420);
    EXPECT_EQ(g.height, 640);
    EXPECT_TRUE(g.resizable);
    EXPECT_TRUE(g.decorated);
    EXPECT_TRUE(g.visible);
    EXPECT_EQ(g.icon_width, 32);
    EXPECT_EQ(g.icon_height, 32);

    h.on_main([&] { gtk_window_resize(shell::gtk::gtk_window_of(h.main_window()), 100, 100); });
    // Resizes take effect asynchronously, so the size is polled rather than read once.
    EXPECT_TRUE(wait_until([&] {
      auto small = geometry(h);
      return small.width == 360 && small.height == 480;
    }));
    h.on_main([&] { gtk_window_resize(shell::gtk::gtk_window_of(h.main_window()), 1200, 1000); });
    EXPECT_TRUE(wait_until([&] {
      auto large = geometry(h);
      return large.width == 1200 && large.height == 1000;
    }));
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(*code, 0);
}

TEST(MainWindow, RefusedCloseRequestHidesTheWindowAndTheAppKeepsRunning) {
  ShellHarness harness;
  // The setup hook is set before run() so it is installed before the window can receive a close
  // request.
  harness.on_setup = hide_main_window_on_close;
  auto code = harness.run([](ShellHarness& h) {
    ASSERT_TRUE(h.report("loaded"));
    h.on_main([&] { gtk_window_close(shell::gtk::gtk_window_of(h.main_window())); });
    // A refused close only hides the window: polling for invisibility, then an echo through the
    // page, shows the app did not end.
    EXPECT_TRUE(wait_until([&] { return !geometry(h).visible; }));
    // Still running: the hidden page answers, and the window comes back.
    h.page("fixture.call('hidden', 'echo', {value: 'still here'})");
    auto hidden = h.report("hidden");
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->value, "still here");
    ASSERT_TRUE(h.main_window()->show());
    EXPECT_TRUE(wait_until([&] { return geometry(h).visible; }));

    // The page's own close goes through the same handler.
    h.page("fixture.call('close', 'window.close', {})");
    ASSERT_TRUE(h.report("close"));
    EXPECT_TRUE(wait_until([&] { return !geometry(h).visible; }));
    h.page("fixture.call('after', 'echo', {value: 1})");
    ASSERT_TRUE(h.report("after"));
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(*code, 0);
}

TEST(MainWindow, ExitEndsTheEventLoopWithItsCode) {
  ShellHarness harness;
  auto code = harness.run([](ShellHarness& h) {
    ASSERT_TRUE(h.report("loaded"));
    // The code passed to exit() becomes the value of run(), checked below as 7.
    h.app()->exit(7);
    EXPECT_TRUE(h.exited());
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(*code, 7);
}

// No harness run here: a temporary harness only lends its context, and the built app's run must
// fail with the setup step's message instead of giving an exit code.
TEST(MainWindow, FailedSetupStepEndsTheApplicationWithItsError) {
  shell::Builder builder;
  builder.setup(
      [&](const shell::App&) -> shell::ShellResult { return std::unexpected("no notification-area host"); });
  auto built = builder.build(ShellHarness().context);
  ASSERT_TRUE(built);
  char name[] = "desktop_tests";
  char* argv[] = {name, nullptr};
  auto code = built->run(1, argv);
  ASSERT_FALSE(code);
  EXPECT_NE(code.error().find("no notification-area host"), std::string::npos);
}

// Of the eight clicks, the expected list keeps five: blank-https, mailto, Ctrl and Shift on
// plain-https, and the final blank-https. blank-file, the unmodified plain-https click and the Alt
// click are left out. The unchanged location.href shows the page itself never navigated.
TEST(MainWindow, LinksForTheBrowserGoToTheOpener) {
  ShellHarness harness;
  auto recorder = harness.record_opened();
  auto code = harness.run([&](ShellHarness& h) {
    ASSERT_TRUE(h.report("loaded"));
    // Real button events on the web view, at the link's place.
    auto click = [&](const std::string& id, guint modifiers = 0) {
      // The point lies 4 px inside the link's left edge, halfway down. For example, a rect at x
      // 10, y 20 and height 16 gives "14,28", which is then split at the comma.
      auto where =
          h.evaluate("(() => { const r = document.getElementById('" + id +
                     "').getBoundingClientRect(); return (r.x + 4) + ',' + (r.y + r.height / 2); })()");
      ASSERT_TRUE(where);
      double x = std::stod(where->substr(0, where->find(','))),
             y = std::stod(where->substr(where->find(',') + 1));
      h.on_main([&] {
        GtkWidget* view = GTK_WIDGET(shell::gtk::web_view_of(h.main_window()));
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
        // A press then a release makes one click on button 1.
        for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
          GdkEvent* event = gdk_event_new(type);
          // The event takes its own reference on the window, because gdk_event_free releases it.
          event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
          event->button.send_event = TRUE;
          event->button.time = GDK_CURRENT_TIME;
          event->button.x = x;
          event->button.y = y;
          event->button.button = 1;
          event->button.state = modifiers;
          gdk_event_set_device(event, gdk_seat_get_pointer(seat));
          gtk_main_do_event(event);
          gdk_event_free(event);
        }
      });
    };
    click("blank-https");
    click("blank-mailto");
    click("blank-file");
    click("plain-https");
    click("plain-https", GDK_CONTROL_MASK);
    click("plain-https", GDK_SHIFT_MASK);
    click("plain-https", GDK_MOD1_MASK);
    // Clicks reach the opener in order: once this last one is there, any stray one is too.
    click("blank-https");
    const std::vector<std::string> expected = {"https://example.org/blank?q=1", "mailto:someone@example.org",
                                               "https://example.org/plain", "https://example.org/plain",
                                               "https://example.org/blank?q=1"};
    // Waiting for at least as many entries as expected, then comparing exactly, also catches extra
    // or out-of-order opens.
    EXPECT_TRUE(wait_until([&] { return recorder->opened().size() >= expected.size(); }));
    EXPECT_EQ(recorder->opened(), expected);
    EXPECT_EQ(h.evaluate("location.href"), "velmora://localhost/index.html");
  });
  ASSERT_TRUE(code.has_value()) << code.error();
}

TEST(MainWindow, LocalStorageSurvivesARestart) {
  // Each step is a fresh harness run, so the read step only sees what the store step persisted.
  // The order "store" then "read" is needed.
  for (const char* step : {"store", "read"}) {
    ShellHarness harness;
    auto code = harness.run([&](ShellHarness& h) {
      ASSERT_TRUE(h.report("loaded"));
      if (std::string(step) == "store") {
        // The echo afterwards reports only once setItem has run, so the first run does not end
        // before the value is written.
        h.page(
            "localStorage.setItem('velmora-desktop:custom-hosts', '[\"https://ent.example.org\"]');"
            "fixture.call('stored', 'echo', {value: null})");
        ASSERT_TRUE(h.report("stored"));
      } else {
        EXPECT_EQ(h.evaluate("localStorage.getItem('velmora-desktop:custom-hosts')"),
                  "[\"https://ent.example.org\"]");
      }
    });
    ASSERT_TRUE(code.has_value()) << code.error();
  }
}

}  // namespace
}  // namespace velmora::testing
