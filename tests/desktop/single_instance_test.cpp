#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/wait.hpp"

namespace {

std::vector<std::string> read_lines(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

::testing::AssertionResult wait_for_lines(const std::string& file, std::size_t count) {
  return velmora::testing::wait_until([&] { return read_lines(file).size() >= count; },
                                      std::to_string(count) + " lines in " + file);
}

// Runs a launch to its end; its exit status.
int run_launch(std::vector<std::string> args, const std::string& cwd) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = -1;
  GError* error = nullptr;
  bool ok = g_spawn_sync(cwd.c_str(), argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                         nullptr, &status, &error);
  g_clear_error(&error);
  return ok && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, LaterLaunchesHandTheirArgumentsToTheFirstAndEnd) {
  std::string dir = std::filesystem::temp_directory_path() / ("single-instance-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir + "/elsewhere");
  std::string record = dir + "/record";
  std::string host = VELMORA_SINGLE_INSTANCE_HOST;

  std::vector<std::string> first_args{host, record};
  std::vector<char*> argv;
  for (auto& a : first_args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid first = 0;
  ASSERT_TRUE(g_spawn_async(dir.c_str(), argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                            &first, nullptr));
  ASSERT_TRUE(wait_for_lines(record, 1));
  EXPECT_EQ(read_lines(record)[0], "ready");

  EXPECT_EQ(run_launch({host, record, "alpha", "deux mots"}, dir + "/elsewhere"), 0);
  ASSERT_TRUE(wait_for_lines(record, 2));

  // The first instance is still the one running: it takes the next launch too, then ends.
  // A duplicate delivery of the launch before would be recorded ahead of this one.
  EXPECT_EQ(run_launch({host, record, "--quit-host"}, dir), 0);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto lines = read_lines(record);
  ASSERT_EQ(lines.size(), 3u);
  auto call = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(call["args"], nlohmann::json({host, record, "alpha", "deux mots"}));
  EXPECT_EQ(call["cwd"], dir + "/elsewhere");
  EXPECT_EQ(nlohmann::json::parse(lines[2])["args"], nlohmann::json({host, record, "--quit-host"}));
  std::filesystem::remove_all(dir);
}

}  // namespace
