#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "plugins/logging.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::shell::plugins::init_logging;
using velmora::shell::plugins::LogSettings;

TEST(Logging, RotatedFilesNeverPassTheLimit) {
  fs::path dir = fs::temp_directory_path() / ("logs-" + std::to_string(getpid()));
  fs::remove_all(dir);
  LogSettings settings;
  settings.folder = dir;
  ASSERT_TRUE(init_logging(settings));
  for (int i = 0; i < 3000; ++i) spdlog::info("sondage {} terminé: {}", i, std::string(i % 97, 'x'));
  spdlog::warn("un très long enregistrement: {}", std::string(100'000, 'y'));
  spdlog::info("dernier enregistrement");
  spdlog::default_logger()->flush();

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  EXPECT_EQ(files.size(), settings.max_files + 1);  // rotation happened and old files were dropped
  for (const auto& file : files) EXPECT_LE(fs::file_size(file), 40'000u) << file;
  std::ifstream current(dir / settings.file_name);
  std::string text((std::istreambuf_iterator<char>(current)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("dernier enregistrement"), std::string::npos);

  spdlog::set_default_logger(spdlog::stdout_logger_mt("after-test"));  // release the files
  fs::remove_all(dir);
}

TEST(Logging, DefaultFolderIsUnderTheUserDataFolder) {
  auto folder = velmora::shell::plugins::default_log_folder("fr.velmora.desktop");
  EXPECT_EQ(folder.filename(), "logs");
  EXPECT_EQ(folder.parent_path().filename(), "fr.velmora.desktop");
}

}  // namespace
