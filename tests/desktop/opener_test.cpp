#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "plugins/opener.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::shell::plugins::Opener;

const velmora::shell::UrlScope kRules{{{"mailto:*"}, {"tel:*"}, {"http://*"}, {"https://*"}}, {}};

std::vector<std::string> read_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Makes a recording program the default handler of web, e-mail and telephone
// addresses, and of text files, in this session's fresh XDG folders.
fs::path install_recording_handler() {
  fs::path data = g_get_user_data_dir(), config = g_get_user_config_dir();
  fs::path record = data / "opened.txt";
  fs::path script = data / "record-open";
  fs::create_directories(data / "applications");
  fs::create_directories(config);
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(data / "applications" / "recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string() << " %u\n"
      << "MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;"
         "x-scheme-handler/tel;text/plain;\nNoDisplay=true\n";
  std::ofstream(config / "mimeapps.list")
      << "[Default "
         "Applications]\nx-scheme-handler/https=recorder.desktop\nx-scheme-handler/http=recorder.desktop\n"
         "x-scheme-handler/mailto=recorder.desktop\nx-scheme-handler/tel=recorder.desktop\n"
         "text/plain=recorder.desktop\n";
  return record;
}

TEST(Opener, DefaultHandlerReceivesAllowedAddressesVerbatimAndNeverAFile) {
  fs::path record = install_recording_handler();
  fs::path text_file = fs::path(g_get_user_data_dir()) / "note.txt";
  std::ofstream(text_file) << "secret\n";
  Opener opener(kRules);

  std::string file_url = "file://" + text_file.string();
  auto refused = opener.open_url(file_url);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("not allowed"), std::string::npos);

  std::vector<std::string> urls = {"https://ent.exemple.fr/chat?call=a%20b&x=1#fin",
                                   "mailto:prof@exemple.fr?subject=Devoirs%20de%20maths", "tel:+33123456789"};
  for (const auto& url : urls) {
    auto opened = opener.open_url(url);
    EXPECT_TRUE(opened) << url << ": " << opened.error();
  }
  for (int i = 0; i < 500 && read_lines(record).size() < urls.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a late launch for the file would show now
  auto opened = read_lines(record);
  std::ranges::sort(opened);
  std::ranges::sort(urls);
  EXPECT_EQ(opened, urls);
}

}  // namespace
