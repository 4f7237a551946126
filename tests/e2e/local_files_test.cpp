// Local files that are not what they seem, met by the program's real window.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "webdriver.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::testing::WebDriver;

fs::path establishment_file() {
  return fs::path(g_get_user_config_dir()) / "velmora-desktop" / "velmora-desktop.yaml";
}

// Read in binary mode, so the file's bytes are compared as written, with no newline translation.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is flushed and closed at the end of the statement, before the program is
// launched.
void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The start shows why the establishment file was refused, and the setup screen
// reached from there replaces it.
TEST(LocalFiles, ABrokenEstablishmentFileShowsWhyAndTheSetupReplacesIt) {
  // make builds the broken file, and error_start is the beginning of the message the start screen
  // should show for it.
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"not-utf8",
       [] {
         // The literal is split because a hex escape consumes every following hex digit, and a
         // joined \xE9c would be read as one escape. This way the file holds a lone 0xE9 byte,
         // which is not valid UTF-8 here.
         put(establishment_file(),
             "server:\n  url: https://\xE9"
             "cole.example\n");
       },
       "Erreur interne: " + establishment_file().string() + ": le contenu n'est pas de l'UTF-8 valide"},
      {"truncated", [] { put(establishment_file(), "server:\n  url: \"https://pelmo.exa"); },
       "Configuration invalide: "},
      {"fifo",
       [] {
         fs::create_directories(establishment_file().parent_path());
         ASSERT_EQ(::mkfifo(establishment_file().c_str(), 0600), 0);
       },
       "Configuration invalide: " + establishment_file().string() + ": n'est pas un fichier ordinaire"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing first means each case starts from nothing, including the FIFO left behind by a
    // previous run.
    fs::remove(establishment_file());
    c.make();
    WebDriver driver;
    driver.launch();
    const std::string error = driver.text("//main//p[@class='error']");
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
    // The message must say more than the bare prefix, so a reason is shown.
    EXPECT_GT(error.size(), std::string("Configuration invalide: ").size()) << error;
    driver.screenshot(std::string("broken-establishment-file-") + c.name);

    driver.click("//button[normalize-space()=\"Choisir l'établissement\"]");
    driver.click("//button[contains(@class, 'platform-toggle')]");
    driver.click("//li[@role='option'][contains(., 'Développement — instance locale')]");
    driver.click("//button[normalize-space()='Continuer']");
    EXPECT_EQ(driver.text("//p[contains(@class, 'server-line')]"), "127.0.0.1:8003 modifier");

    // symlink_status inspects the path itself, so a FIFO or link left in place would fail: the
    // setup must have replaced it with a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(establishment_file())));
    EXPECT_EQ(file_text(establishment_file()),
              "server:\n  url: http://127.0.0.1:8003\nfeatures:\n  chat: true\n  notifications: true\n"
              "  videoconference: true\n  matrix: false\n");
    // Ending the session before the next case should leave the program exited with a status.
    driver.end_session();
    ASSERT_TRUE(driver.exit_code().has_value());
  }
}

}  // namespace
