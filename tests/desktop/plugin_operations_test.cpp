/*
 * Drives the store, process and opener plug-ins directly through a fake plug-in host, with no web
 * view: each operation is invoked by its short name, its answer is awaited, and the answer is
 * compared as "ok:" or "error:" followed by its JSON text. `test_context` supplies the identifier
 * that names the data folder and an opener allow-list of mailto, tel, http and https patterns.
 */
#include <filesystem>

#include <glib.h>
#include <gtest/gtest.h>

#include "plugins/plugins.hpp"
#include "testing/plugin_harness.hpp"

namespace {

using velmora::shell::testing::FakeApp;
using velmora::shell::testing::FakePluginHost;

// The product name and identifier are the ones the shell tests also use, so the store file lands
// in the same `fr.velmora.desktop` data folder.
velmora::shell::AppContext test_context() {
  velmora::shell::AppContext context;
  context.config.product_name = "velmora-desktop";
  context.config.identifier = "fr.velmora.desktop";
  context.permissions.opener.allow = {{"mailto:*"}, {"tel:*"}, {"http://*"}, {"https://*"}};
  return context;
}

TEST(PluginOperations, Store) {
  using velmora::shell::testing::FakeApp;
  using velmora::shell::testing::FakePluginHost;
  FakePluginHost host(FakeApp::create(), test_context());
  velmora::shell::plugins::StorePlugin plugin;
  ASSERT_TRUE(plugin.setup(host));
  auto answer = [&](std::string_view op, nlohmann::json args) {
    auto a = host.invoke(plugin, op, std::move(args))->wait();
    // Gives "none" when `wait` yields no answer, so a lost answer fails the comparison instead of
    // being dereferenced.
    return a ? (a->ok ? "ok:" : "error:") + a->json_text : std::string("none");
  };
  std::string file = "page.json";
  EXPECT_EQ(answer("set", {{"path", file}, {"key", "k"}, {"value", {{"a", 1}}}}), "ok:null");
  EXPECT_EQ(answer("get", {{"path", file}, {"key", "k"}}), R"(ok:{"a":1})");
  EXPECT_EQ(answer("delete", {{"path", file}, {"key", "k"}}), "ok:true");
  EXPECT_EQ(answer("get", {{"path", file}, {"key", "k"}}), "ok:null");
  EXPECT_EQ(answer("save", {{"path", file}}), "ok:null");
  EXPECT_EQ(answer("load", {{"path", file}}), "ok:null");
  // Without `value` the call is rejected with the argument error, which names the full `store.set`
  // operation rather than the short name.
  EXPECT_EQ(answer("set", {{"path", file}, {"key", "k"}}),
            R"(error:"invalid args `value` for command `store.set`: missing")");
  // A path that climbs out of the data folder is refused before any file is touched.
  EXPECT_EQ(answer("get", {{"path", "../x.json"}, {"key", "k"}}),
            R"(error:"store: invalid file name: ../x.json")");
  // Starts true, so the false read afterwards proves that `invoke` cleared it for the unknown
  // operation.
  bool taken = true;
  host.invoke(plugin, "clear", nlohmann::json::object(), &taken);
  EXPECT_FALSE(taken);
  // In the application's data folder.
  EXPECT_TRUE(
      std::filesystem::exists(std::filesystem::path(g_get_user_data_dir()) / "fr.velmora.desktop" / file));
}

TEST(PluginOperations, ProcessExitAndUnknownOperations) {
  auto app = FakeApp::create();
  FakePluginHost host(app, test_context());
  velmora::shell::plugins::ProcessPlugin plugin;
  // An exit with no `code` is rejected and leaves the fake app's exit code unset.
  auto missing = host.invoke(plugin, "exit", nlohmann::json::object())->wait();
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  EXPECT_FALSE(app->exit_code());
  // The answer is not awaited; the exit code is read straight from the fake app.
  host.invoke(plugin, "exit", {{"code", 3}});
  EXPECT_EQ(app->exit_code(), 3);
  bool taken = true;
  host.invoke(plugin, "kill", nlohmann::json::object(), &taken);
  EXPECT_FALSE(taken);
}

TEST(PluginOperations, OpenerRefusesWhatTheRulesDoNotAllow) {
  FakePluginHost host(FakeApp::create(), test_context());
  velmora::shell::plugins::OpenerPlugin plugin;
  ASSERT_TRUE(plugin.setup(host));
  ASSERT_TRUE(host.opener);  // the shell's opener for link clicks and the program's callers
  // The opener service that `setup` handed to the host applies the same allow-list as the page
  // operation.
  EXPECT_FALSE(host.opener("file:///etc/passwd"));
  auto refused = host.invoke(plugin, "open_url", {{"url", "file:///etc/passwd"}})->wait();
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->json_text, R"("opener.open_url: address not allowed: file:///etc/passwd")");
}

}  // namespace
