#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "../support/credential_pieces.hpp"
#include "../support/scoped_proxy_environment.hpp"
#include "plugins/logging.hpp"
#include "shell/text_encoding.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::shell::plugins::init_logging;
using velmora::shell::plugins::LogSettings;

// Logging into a folder of the test's own, released and removed afterwards.
class LoggingToAFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(dir);
    settings.folder = dir;
    ASSERT_TRUE(init_logging(settings));
  }
  void TearDown() override {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("released"));  // release the files
    fs::remove_all(dir);
  }

  fs::path dir = fs::temp_directory_path() / ("logs-" + std::to_string(getpid()));
  LogSettings settings;
};

TEST_F(LoggingToAFolder, RotatedFilesNeverPassTheLimit) {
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
}

// Both targets get each record as UTF-8, whole up to their bound, else cut with the count
// of bytes left out within it: one line of standard output, half a file in the file.
TEST_F(LoggingToAFolder, ALongRecordWithIllFormedBytesIsUtf8AndBoundedInBothTargets) {
  std::string record;
  for (int i = 0; i < 40'000; ++i) record += "é\xFF";  // as text "é" and U+FFFD: five bytes each
  const std::string as_text = velmora::shell::decode_utf8_lossy(record);
  const auto written = [&as_text](std::size_t kept) {
    return as_text.substr(0, kept) + "… [" + std::to_string(as_text.size() - kept) + " octets non écrits]\n";
  };
  ::testing::internal::CaptureStdout();
  spdlog::warn("{}", record);
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::ifstream file(dir / settings.file_name);
  const std::string logged((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  // With a count of six digits (31 bytes), the 65,536 bytes of a record's text keep 65,505 of it
  // (13,101 pairs) and the 20,000 of half a file 19,967 (3,993 pairs and an "é"; U+FFFD would pass).
  EXPECT_TRUE(out.ends_with("] " + written(65'505))) << out.size();
  EXPECT_TRUE(velmora::shell::is_utf8(out));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_TRUE(logged.ends_with("] " + written(19'967))) << logged.size();
  EXPECT_TRUE(velmora::shell::is_utf8(logged));
}

// Whatever a record quotes (a proxy's refusal, a library's message), neither target gets a piece
// of a proxy's name or password, a long record cut at the target's bound included.
TEST_F(LoggingToAFolder, NoRecordHoldsAPieceOfAProxysCredentials) {
  const std::vector<std::string> secrets = {"Vq7Xorn", "Om8r7Fz3l4se"};
  const velmora::testing::ScopedProxyEnvironment environment(
      std::map<std::string, std::string>{{"https_proxy", "http://Vq7Xorn:Om8r7Fz3l4se@127.0.0.1:3128"}});
  std::string repeated;
  while (repeated.size() < 100'000) repeated += " Vq7Xorn:Om8r7Fz3l4se";
  ::testing::internal::CaptureStdout();
  spdlog::warn("refusé pour l'utilisateur Vq7Xorn (Om8r7Fz3l4se)");
  spdlog::warn("{}", repeated);
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::ifstream file(dir / settings.file_name);
  const std::string logged((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  for (const std::string& written : {out, logged}) {
    EXPECT_NE(written.find("] refusé pour l'utilisateur … (…)\n"), std::string::npos)
        << written.substr(0, 200);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2);
    EXPECT_NE(written.find(" octets non écrits]\n"), std::string::npos);
    EXPECT_EQ(velmora::testing::credential_pieces_in(written, secrets), std::vector<std::string>());
  }
}

TEST(Logging, DefaultFolderIsUnderTheUserDataFolder) {
  auto folder = velmora::shell::plugins::default_log_folder("fr.velmora.desktop");
  EXPECT_EQ(folder.filename(), "logs");
  EXPECT_EQ(folder.parent_path().filename(), "fr.velmora.desktop");
}

}  // namespace
