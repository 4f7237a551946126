// A call answered by a task of its own, when no thread can be started for that task:
// the call is rejected at once instead of being left without an answer.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../support/threads.hpp"
#include "app_context.hpp"
#include "commands.hpp"
#include "plugins/plugins.hpp"
#include "session.hpp"
#include "testing/plugin_harness.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using shell::testing::FakeApp;
using shell::testing::FakePluginHost;
using shell::testing::RecordingResponder;

std::optional<RecordingResponder::Answer> command(const std::shared_ptr<FakeApp>& app,
                                                  const std::string& name) {
  auto responder = std::make_shared<RecordingResponder>();
  shell::Invocation call{name, json::object(), app, responder};
  EXPECT_TRUE(dispatch_command(call));
  return responder->wait();
}

TEST(TaskStart, ACommandWhoseTaskCannotStartIsRejectedWithAnInternalError) {
  auto app = FakeApp::create();
  app->manage(std::make_shared<SessionState>());
  std::optional<RecordingResponder::Answer> refused;
  {
    testing::ThreadsCannotStart no_threads;
    refused = command(app, "current_session");
  }
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  const std::string text = json::parse(refused->json_text).get<std::string>();
  const std::string prefix = "Erreur interne: impossible de démarrer une tâche: ";
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  EXPECT_GT(text.size(), prefix.size()) << "the system's reason is kept";

  // Once threads start again, so do the commands.
  const auto answered = command(app, "current_session");
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->ok);
  EXPECT_EQ(answered->json_text, "null");
}

TEST(TaskStart, PluginOperationsWhoseTaskCannotStartAreRejected) {
  FakePluginHost host(FakeApp::create(), application_context(shell::AssetTable{}));
  shell::plugins::NotificationPlugin notifier;
  shell::plugins::UpdaterPlugin updater;
  ASSERT_TRUE(notifier.setup(host));
  ASSERT_TRUE(updater.setup(host));
  struct Case {
    shell::Plugin& plugin;
    std::string operation;
    json args;
  };
  const Case cases[] = {
      {notifier, "notify", {{"title", "t"}, {"body", "b"}}},
      {updater, "check", json::object()},
      {updater, "download_and_install", json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    std::optional<RecordingResponder::Answer> refused;
    {
      testing::ThreadsCannotStart no_threads;
      refused = host.invoke(c.plugin, c.operation, c.args)->wait();
    }
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    const std::string prefix =
        std::string(c.plugin.name()) + "." + c.operation + ": impossible de démarrer une tâche: ";
    EXPECT_EQ(json::parse(refused->json_text).get<std::string>().rfind(prefix, 0), 0u) << refused->json_text;
  }
}

}  // namespace
}  // namespace velmora
