// The real shell when no thread can be started for a command's task: the command's
// call is rejected with the program's internal error, and the next one answers.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "../support/threads.hpp"
#include "commands.hpp"
#include "shell_harness.hpp"
#include "testing/plugin_harness.hpp"

namespace {

using velmora::shell::testing::RecordingResponder;

TEST(TaskStart, TheShellRejectsACommandWhoseTaskCannotStart) {
  velmora::testing::ShellHarness harness;
  std::optional<RecordingResponder::Answer> refused;
  std::optional<RecordingResponder::Answer> answered;
  auto code = harness.run([&](velmora::testing::ShellHarness& h) {
    const auto theme = [&](bool threads_start) {
      auto responder = std::make_shared<RecordingResponder>();
      velmora::shell::Invocation call{
          "get_pelmo_theme", {{"serverUrl", "pas une adresse"}}, h.app(), responder};
      // Commands arrive on the main thread; only that moment goes without new threads.
      h.on_main([&] {
        std::optional<velmora::testing::ThreadsCannotStart> no_threads;
        if (!threads_start) no_threads.emplace();
        EXPECT_TRUE(velmora::dispatch_command(call));
      });
      return responder->wait();
    };
    refused = theme(false);
    answered = theme(true);
  });
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);

  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  const std::string text = nlohmann::json::parse(refused->json_text).get<std::string>();
  EXPECT_EQ(text.rfind("Erreur interne: impossible de démarrer une tâche: ", 0), 0u) << text;
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->ok) << answered->json_text;
}

}  // namespace
