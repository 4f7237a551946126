// A proxy address in the environment that libcurl cannot use, with a name and a password
// in it: libcurl quotes such an address whole in its message. Through a sign-in and the
// update check (the page runs one at start, and asks again here), no part of the name or
// password reaches the page, the program's standard output or error, or any file under its
// configuration, data or cache folders; the messages still say what is wrong, and no
// request reaches the platform or leaves the machine.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "../support/scoped_proxy_environment.hpp"
#include "fake_platform.hpp"
#include "webdriver.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::testing::WebDriver;

const std::string kUpdateCheck =
    "update check failed: https://updates.velmora.app/discover/desktop/latest.json: ";

struct Case {
  std::string label;
  // Every case names a proxy for HTTPS too, so the update check never leaves the machine.
  std::map<std::string, std::string> environment;
  std::vector<std::string> secrets;  // names and pieces of passwords that must appear nowhere
  std::string sign_in_error;         // the sign-in screen's error line
  std::string update_error;          // the update check's rejection, as the page receives it
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "where (secret): the text around it" for each secret found in the text.
std::vector<std::string> secrets_in(const std::string& where, const std::string& text,
                                    const std::vector<std::string>& secrets) {
  std::vector<std::string> found;
  for (const auto& secret : secrets) {
    const auto at = text.find(secret);
    if (at == std::string::npos) continue;
    std::string around = text.substr(at < 120 ? 0 : at - 120, 240);
    std::ranges::replace(around, '\n', ' ');
    found.push_back(where + " (" + secret + "): " + around);
  }
  return found;
}

// The same for each regular file under the folder.
std::vector<std::string> secrets_in_folder(const fs::path& folder, const std::vector<std::string>& secrets) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::end(it);
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const auto more = secrets_in(it->path().string(), read_file(it->path()), secrets);
    found.insert(found.end(), more.begin(), more.end());
  }
  return found;
}

class ProxySecrets : public ::testing::TestWithParam<Case> {};

TEST_P(ProxySecrets, NoPartOfTheProxysCredentialsLeavesTheProgram) {
  const Case& c = GetParam();
  velmora::fake::FakePlatform platform;
  platform.start();
  // A configured platform: the program starts on the sign-in screen. It is named, not numbered:
  // the web view reaches the driver at 127.0.0.1 and must go there directly (no_proxy), while
  // libcurl must take the proxy for the platform (no_proxy's addresses never match a name).
  const fs::path config = fs::path(g_get_user_config_dir()) / "velmora-desktop";
  fs::create_directories(config);
  std::ofstream(config / "velmora-desktop.yaml")
      << "server:\n  url: http://localhost:" << platform.port() << "\n";
  // Neither the driver nor the program see the machine's own proxy settings; the program alone
  // gets the case's.
  const velmora::testing::ScopedProxyEnvironment none({});
  auto environment = c.environment;
  environment["no_proxy"] = "127.0.0.1";

  WebDriver driver;
  // While it starts, the driver's port is looked for among the sockets its process holds, which for
  // an instant include the platform's, inherited from this test: the platform may have been asked.
  platform.clear_requests();
  driver.step("Sign-in: the platform cannot be reached through that proxy.");
  driver.launch(environment);
  driver.type("//input[@autocomplete='username']", "jeanne.martin@example.fr");
  driver.type("//input[@type='password']", "motdepasse");
  driver.click("//button[normalize-space()='Se connecter']");
  const std::string sign_in_error = driver.text("//p[@class='error']");
  EXPECT_EQ(sign_in_error, c.sign_in_error);
  for (const auto& request : platform.requests())
    ADD_FAILURE() << "the platform was reached: " << request.path;

  driver.step("The update check, as the page asks for it.");
  const auto checked = driver.invoke("updater.check");
  EXPECT_FALSE(checked.ok);
  EXPECT_EQ(checked.value, c.update_error);
  // The page's own check at start and this one, both logged.
  ASSERT_TRUE(velmora::testing::wait_until(
      [] {
        const std::string out = read_file(WebDriver::stdout_file());
        const auto first = out.find("update check failed");
        return first != std::string::npos && out.find("update check failed", first + 1) != std::string::npos;
      },
      "two failed update checks on standard output"));
  const std::string page = driver.script("return document.documentElement.outerHTML;").get<std::string>();

  driver.step("The program ends; nothing it showed or wrote holds the credentials.");
  driver.end_session();
  EXPECT_EQ(driver.exit_code(), 0);
  std::vector<std::string> found = secrets_in("the page", page, c.secrets);
  for (const auto& text : {sign_in_error, checked.value.dump()}) {
    const auto more = secrets_in("an answer", text, c.secrets);
    found.insert(found.end(), more.begin(), more.end());
  }
  for (const auto& file : {WebDriver::stdout_file(), WebDriver::stderr_file()}) {
    const auto more = secrets_in(file.filename().string(), read_file(file), c.secrets);
    found.insert(found.end(), more.begin(), more.end());
  }
  for (const fs::path folder : {g_get_user_config_dir(), g_get_user_data_dir(), g_get_user_cache_dir()}) {
    const auto more = secrets_in_folder(folder, c.secrets);
    found.insert(found.end(), more.begin(), more.end());
  }
  std::ostringstream list;
  for (const auto& line : found) list << "\n  " << line;
  EXPECT_TRUE(found.empty()) << "the credentials were found in:" << list.str();
  // The log file holds the check's message, without them.
  EXPECT_FALSE(secrets_in_folder(g_get_user_data_dir(), {"update check failed"}).empty());
}

const std::string kSignInError = "Erreur réseau: Unsupported proxy syntax in ";

INSTANTIATE_TEST_SUITE_P(
    MalformedAddresses, ProxySecrets,
    ::testing::Values(Case{"APasswordHoldingAnAt",
                           {{"all_proxy", "http://agent-k9:ombre7@falaise3@127.0.0.1:3128"}},
                           {"agent-k9", "ombre7", "falaise3"},
                           kSignInError + "'http://127.0.0.1:3128'",
                           kUpdateCheck + "Unsupported proxy syntax in 'http://127.0.0.1:3128'"},
                      Case{"APasswordHoldingABlank",
                           {{"http_proxy", "http://agent-k9:ombre7 falaise3@127.0.0.1:3128"},
                            {"HTTPS_PROXY", "http://agent-k9:ombre7 falaise3@127.0.0.1:3128"}},
                           {"agent-k9", "ombre7", "falaise3"},
                           kSignInError + "'http://127.0.0.1:3128'",
                           kUpdateCheck + "Unsupported proxy syntax in 'http://127.0.0.1:3128'"},
                      Case{"APortPast65535WithoutAScheme",
                           {{"ALL_PROXY", "agent-k9:ombre7falaise3@127.0.0.1:99999"}},
                           {"agent-k9", "ombre7falaise3"},
                           kSignInError + "'127.0.0.1:99999'",
                           kUpdateCheck + "Unsupported proxy syntax in '127.0.0.1:99999'"},
                      Case{"TwoProxiesTwoPasswords",
                           {{"http_proxy", "http://agent-k9:ombre7@falaise3@127.0.0.1:3128"},
                            {"https_proxy", "http://agent-x2:bruyere5 lande8@127.0.0.1:99999"}},
                           {"agent-k9", "ombre7", "falaise3", "agent-x2", "bruyere5", "lande8"},
                           kSignInError + "'http://127.0.0.1:3128'",
                           kUpdateCheck + "Unsupported proxy syntax in 'http://127.0.0.1:99999'"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.label; });

}  // namespace
