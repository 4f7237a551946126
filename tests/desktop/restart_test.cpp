#include <filesystem>
#include <fstream>

#include <glib.h>
#include <gtest/gtest.h>

namespace {

TEST(ProcessRestart, StartsTheSameProgramAgainInPlace) {
  std::string record = std::filesystem::temp_directory_path() / ("restart-" + std::to_string(getpid()));
  std::filesystem::remove(record);
  gchar* argv[] = {const_cast<gchar*>(VELMORA_RESTART_HOST), record.data(), nullptr};
  int status = -1;
  ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr,
                           &status, nullptr));
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));

  std::ifstream in(record);
  std::vector<std::string> pids;
  for (std::string line; std::getline(in, line);) pids.push_back(line);
  ASSERT_EQ(pids.size(), 2u);   // started twice, the second time by the restart
  EXPECT_EQ(pids[0], pids[1]);  // the same process: the first never lingers beside the second
  std::filesystem::remove(record);
}

}  // namespace
