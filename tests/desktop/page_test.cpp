// The program's own page, as embedded from the build of ui/, runs in the shell.

#include <thread>

#include <gtest/gtest.h>

#include "app_context.hpp"
#include "shell_harness.hpp"

namespace velmora::testing {
namespace {

TEST(EmbeddedPage, LoadsItsScriptAndStyleAndReachesTheCommands) {
  ShellHarness harness;
  harness.context = application_context(embedded_assets());
  auto code = harness.run([](ShellHarness& h) {
    // The page's first command: it has no answer here, so the loading screen stays.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    auto asked = [&] {
      auto commands = h.commands();
      return std::ranges::find(commands, "get_establishment_config") != commands.end();
    };
    while (!asked() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(asked());
    EXPECT_EQ(h.evaluate("location.href"), "velmora://localhost/index.html");
    EXPECT_EQ(h.evaluate("document.title"), "Velmora Desktop");
    EXPECT_EQ(h.evaluate("document.querySelector('#root').textContent.includes('Chargement')"), "true");
    EXPECT_EQ(h.evaluate("document.styleSheets.length > 0 && document.styleSheets[0].cssRules.length > 0"),
              "true");
  });
  ASSERT_TRUE(code.has_value()) << code.error();
}

}  // namespace
}  // namespace velmora::testing
