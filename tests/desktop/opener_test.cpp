/*
 * Installs a recording default handler and checks that Opener refuses a file: URL, passes allowed
 * URLs to the handler unaltered, and never launches it for the file.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <glib.h>
#include <gtest/gtest.h>

#include "desktop_peers.hpp"
#include "plugins/opener.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::shell::plugins::Opener;
using velmora::testing::install_recording_handler;
using velmora::testing::read_lines;
using velmora::testing::wait_until;

// Only mailto, tel, http and https patterns are listed, so a file: URL matches none of them.
const velmora::shell::UrlScope kRules{{{"mailto:*"}, {"tel:*"}, {"http://*"}, {"https://*"}}, {}};

TEST(Opener, DefaultHandlerReceivesAllowedAddressesVerbatimAndNeverAFile) {
  fs::path record = install_recording_handler();
  fs::path text_file = fs::path(g_get_user_data_dir()) / "note.txt";
  std::ofstream(text_file) << "secret\n";
  Opener opener(kRules);

  std::string file_url = "file://" + text_file.string();
  auto refused = opener.open_url(file_url);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("not allowed"), std::string::npos);

  // Percent escapes, a query and a fragment show that each URL reaches the handler exactly as
  // given.
  std::vector<std::string> urls = {"https://ent.exemple.fr/chat?call=a%20b&x=1#fin",
                                   "mailto:prof@exemple.fr?subject=Devoirs%20de%20maths", "tel:+33123456789"};
  for (const auto& url : urls) {
    auto opened = opener.open_url(url);
    EXPECT_TRUE(opened) << url << ": " << opened.error();
  }
  ASSERT_TRUE(wait_until([&] { return read_lines(record).size() >= urls.size(); }, "the allowed launches"));
  // A launch for the file would have started before all of these: one more, started
  // after they ended, shows once the record is complete.
  const std::string marker = "https://ent.exemple.fr/apres";
  ASSERT_TRUE(opener.open_url(marker));
  // Exactly one marker line means the handler ran once for it.
  ASSERT_TRUE(wait_until([&] { return std::ranges::count(read_lines(record), marker) == 1; }, marker));
  urls.push_back(marker);
  auto opened = read_lines(record);
  // Launches run independently and may append in any order, so both lists are compared sorted.
  std::ranges::sort(opened);
  std::ranges::sort(urls);
  EXPECT_EQ(opened, urls);
}

}  // namespace
