// The plug-ins registered in the real shell: the page's operations through the
// bridge and the permissions, and the application handle's services.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "notification_server.hpp"
#include "plugins/plugins.hpp"
#include "shell_harness.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace shell::plugins;

// The `NotificationServer` records what the shell sends. The expected bodies show that text from
// the page and from the application handle arrives with `<`, `>` and `&` escaped.
TEST(PluginsInShell, PageOperationsAndHandleServices) {
  NotificationServer notifications({"body", "body-markup"});
  ShellHarness harness;
  // The plug-ins are pushed before `run`, which hands them to the builder.
  harness.plugins.push_back(std::make_unique<SingleInstancePlugin>(nullptr));
  harness.plugins.push_back(std::make_unique<LoggingPlugin>());
  harness.plugins.push_back(std::make_unique<OpenerPlugin>());
  harness.plugins.push_back(std::make_unique<NotificationPlugin>());
  harness.plugins.push_back(std::make_unique<StorePlugin>());
  harness.plugins.push_back(std::make_unique<UpdaterPlugin>());
  harness.plugins.push_back(std::make_unique<ProcessPlugin>());
  std::expected<std::shared_ptr<shell::TrayIcon>, std::string> tray = std::unexpected("not created");
  harness.on_setup = [&](const shell::App& app) {
    shell::TrayConfig config;
    config.id = "main-tray";
    config.menu = {{"quit", "Quitter"}};
    config.tooltip = "Velmora Desktop";
    tray = app->create_tray(std::move(config));  // the shell's own icon host
  };

  auto code = harness.run([&](ShellHarness& h) {
    ASSERT_TRUE(h.report("loaded"));
    ASSERT_TRUE(tray) << tray.error();
    EXPECT_EQ(h.app()->tray_by_id("main-tray"), *tray);

    h.page("fixture.call('set', 'store.set', {path: 'page.json', key: 'k', value: {a: [1, 'é']}})");
    // A second `report` call with the same tag returns the same first report again, not a new one.
    ASSERT_TRUE(h.report("set") && h.report("set")->ok);
    h.page("fixture.call('get', 'store.get', {path: 'page.json', key: 'k'})");
    auto got = h.report("get");
    ASSERT_TRUE(got && got->ok);
    EXPECT_EQ(got->value, nlohmann::json({{"a", {1, "é"}}}));

    h.page("fixture.call('notify', 'notification.notify', {title: '📚 Devoirs', body: 'a < b & c'})");
    ASSERT_TRUE(h.report("notify") && h.report("notify")->ok);
    // Called from the scenario task rather than the main thread, and it is received after the
    // page's notification.
    EXPECT_TRUE(h.app()->notify("💬 Nouveau message", "<b>Léa</b>"));  // from a worker, as the poller does
    auto received = notifications.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].summary, "📚 Devoirs");
    // The page's body text is escaped on its way to the server.
    EXPECT_EQ(received[0].body, "a &lt; b &amp; c");
    EXPECT_EQ(received[1].body, "&lt;b&gt;Léa&lt;/b&gt;");

    h.page("fixture.call('file', 'opener.open_url', {url: 'file:///etc/passwd'})");
    ASSERT_TRUE(h.report("file"));
    EXPECT_FALSE(h.report("file")->ok);
    // The handle's `open_url` applies the same opener rules as the page operation.
    EXPECT_FALSE(h.app()->open_url("file:///etc/passwd"));

    // `log.log` is refused to the page, yet the logging plug-in still writes its file, as checked
    // after `run`.
    h.page("fixture.call('log', 'log.log', {level: 1, message: 'x'})");  // the page may not log
    ASSERT_TRUE(h.report("log"));
    EXPECT_FALSE(h.report("log")->ok);

    h.page("fixture.call('exit', 'process.exit', {code: 7})");
    // `process.exit` ends the event loop, so the scenario's own exit with 0 is skipped and `run`
    // returns 7.
    EXPECT_TRUE(h.exited());
  });
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 7);

  fs::path data = fs::path(g_get_user_data_dir()) / "fr.velmora.desktop";
  // The log file is named after the product name, inside the identifier's data folder.
  EXPECT_TRUE(fs::exists(data / "logs" / "velmora-desktop.log"));
  EXPECT_FALSE(fs::exists(data / "page.json"));  // set without save stays in memory
}

}  // namespace
}  // namespace velmora::testing
