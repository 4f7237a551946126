// Start-up failures of the program, seen from outside: exit status and the one
// line on standard error.

#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "webdriver.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string error_output;
};

// Runs the program with extra environment entries, standard error to a file.
Outcome run_program(const std::vector<std::string>& extra_environment) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) entries.emplace_back(*e);
  for (const auto& entry : extra_environment) {
    const auto name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(entries, [&](const std::string& e) { return e.starts_with(name); });
    entries.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const fs::path errors = fs::path(g_get_user_runtime_dir()) / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string path = velmora::testing::WebDriver::binary().string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  Outcome outcome;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(errors);
  std::stringstream text;
  text << in.rdbuf();
  outcome.error_output = text.str();
  return outcome;
}

TEST(Startup, WithoutASessionBusTheTrayCannotExistAndStartUpFails) {
  auto outcome = run_program({"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/velmora-bus"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.error_output.find("velmora-desktop: error while running the application: setup failed: "),
            std::string::npos)
      << outcome.error_output;
}

}  // namespace
