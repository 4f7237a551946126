// The program's own page, as embedded from the build of ui/, runs in the shell.

#include <gtest/gtest.h>

#include "app_context.hpp"
#include "gtk/native.hpp"
#include "shell_harness.hpp"

namespace velmora::testing {
namespace {

TEST(EmbeddedPage, LoadsItsScriptAndStyleAndReachesTheCommands) {
  ShellHarness harness;
  harness.context = application_context(embedded_assets());
  auto code = harness.run([](ShellHarness& h) {
    // The page's first command: nothing here knows it, so the start shows the
    // refusal in its error line, with the way on to the setup screen.
    ASSERT_TRUE(wait_until([&] {
      auto commands = h.commands();
      return std::ranges::find(commands, "get_establishment_config") != commands.end();
    }));
    EXPECT_EQ(h.evaluate("location.href"), "velmora://localhost/index.html");
    EXPECT_EQ(h.evaluate("document.title"), "Velmora Desktop");
    ASSERT_TRUE(
        wait_until([&] { return h.evaluate("!!document.querySelector('#root p.error')") == "true"; }));
    EXPECT_EQ(h.evaluate("document.querySelector('#root p.error').textContent"),
              "command get_establishment_config not found");
    EXPECT_EQ(h.evaluate("document.querySelector('#root main button').textContent"),
              "Choisir l'établissement");
    EXPECT_EQ(h.evaluate("document.styleSheets.length > 0 && document.styleSheets[0].cssRules.length > 0"),
              "true");
  });
  ASSERT_TRUE(code.has_value()) << code.error();
}

// Records the page's audio contexts: the page looks the constructor up when a call rings.
constexpr const char* kRecordAudioContexts = R"js(
  if (!window.__contexts) {
    const Base = window.AudioContext;
    window.__contexts = [];
    window.AudioContext = class extends Base {
      constructor(...options) {
        super(...options);
        window.__contexts.push(this);
      }
    };
  }
)js";

bool window_visible(ShellHarness& h) {
  bool visible = false;
  h.on_main(
      [&] { visible = gtk_widget_get_visible(GTK_WIDGET(shell::gtk::gtk_window_of(h.main_window()))); });
  return visible;
}

// Nobody clicks: the call must sound anyway, in a window on screen or one a close has hidden.
TEST(EmbeddedPage, AnIncomingCallRingsWithoutAClickShownOrHidden) {
  ShellHarness harness;
  harness.context = application_context(embedded_assets());
  harness.on_setup = hide_main_window_on_close;
  auto code = harness.run([](ShellHarness& h) {
    for (bool hidden : {false, true}) {
      SCOPED_TRACE(hidden ? "hidden by a close" : "shown");
      if (hidden) {
        // A fresh page, so that a fresh audio context rings.
        ASSERT_EQ(h.evaluate("window.__before_reload = true"), "true");
        h.page("location.reload()");
        ASSERT_TRUE(wait_until([&] {
          return h.evaluate("window.__before_reload === undefined && document.readyState === 'complete'") ==
                 "true";
        }));
        h.on_main([&] { gtk_window_close(shell::gtk::gtk_window_of(h.main_window())); });
        ASSERT_TRUE(wait_until([&] { return !window_visible(h); }));
      } else {
        ASSERT_TRUE(window_visible(h));
      }
      // The banner subscribes once the page has started: announce until it shows.
      ASSERT_TRUE(wait_until([&] {
        h.page(kRecordAudioContexts);
        if (h.evaluate("document.querySelector('.call-banner') !== null") == "true") return true;
        h.app()->emit("incoming-call", R"({"room_id":"r1","label":"3e B","voice_only":true})");
        return false;
      }));
      ASSERT_TRUE(wait_until([&] {
        return h.evaluate("window.__contexts.length > 0 && window.__contexts[0].state") == "running";
      })) << h.evaluate("window.__contexts.length && window.__contexts[0].state").value_or("?");
      auto started = h.evaluate("window.__contexts[0].currentTime");
      ASSERT_TRUE(started);
      EXPECT_TRUE(
          wait_until([&] { return h.evaluate("window.__contexts[0].currentTime > " + *started) == "true"; }));
      EXPECT_EQ(window_visible(h), !hidden);
    }
  });
  ASSERT_TRUE(code.has_value()) << code.error();
}

}  // namespace
}  // namespace velmora::testing
