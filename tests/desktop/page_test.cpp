// The program's own page, as embedded from the build of ui/, runs in the shell.

#include <gtest/gtest.h>

#include "app_context.hpp"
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

}  // namespace
}  // namespace velmora::testing
