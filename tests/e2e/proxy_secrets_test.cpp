// Proxy addresses in the environment with a name and a password that parsers read
// elsewhere than meant, or that libcurl quotes: through a sign-in and the update check
// (the page runs one at start, and asks again here), no piece of 4 characters of the
// name or password reaches the page, the program's standard output or error (its web
// view's processes included), or any file under its configuration, data or cache
// folders; the messages still say what is wrong, and no request reaches the platform
// or leaves the machine.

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

#include "../support/credential_pieces.hpp"
#include "../support/proxy_credential_forms.hpp"
#include "../support/scoped_proxy_environment.hpp"
#include "fake_platform.hpp"
#include "webdriver.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::testing::ProxyCredentialForm;
using velmora::testing::WebDriver;

const std::string kUpdateCheck =
    "update check failed: https://updates.velmora.app/discover/desktop/latest.json: ";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "where: piece: the text around it" for each piece of the secrets found in the text.
std::vector<std::string> secrets_in(const std::string& where, const std::string& text,
                                    const std::vector<std::string>& secrets) {
  std::vector<std::string> found;
  for (const auto& piece : velmora::testing::credential_pieces_in(text, secrets))
    found.push_back(where + ": " + piece);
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

class ProxySecrets : public ::testing::TestWithParam<ProxyCredentialForm> {};

TEST_P(ProxySecrets, NoPartOfTheProxysCredentialsLeavesTheProgram) {
  velmora::fake::FakePlatform platform;
  platform.start();
  velmora::fake::RefusingPort closed;
  const auto c =
      velmora::testing::with_closed_port(GetParam(), closed.url().substr(closed.url().rfind(':') + 1));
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
  EXPECT_TRUE(sign_in_error.starts_with("Erreur réseau: " + c.http_failure)) << sign_in_error;
  for (const auto& request : platform.requests())
    ADD_FAILURE() << "the platform was reached: " << request.path;

  driver.step("The update check, as the page asks for it.");
  const auto checked = driver.invoke("updater.check");
  EXPECT_FALSE(checked.ok);
  ASSERT_TRUE(checked.value.is_string());
  EXPECT_TRUE(checked.value.get<std::string>().starts_with(kUpdateCheck + c.https_failure)) << checked.value;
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
  bool logged = false;
  for (const auto& entry : fs::recursive_directory_iterator(g_get_user_data_dir()))
    logged = logged || (entry.is_regular_file() &&
                        read_file(entry.path()).find("update check failed") != std::string::npos);
  EXPECT_TRUE(logged);
}

INSTANTIATE_TEST_SUITE_P(Forms, ProxySecrets, ::testing::ValuesIn(velmora::testing::proxy_credential_forms()),
                         [](const ::testing::TestParamInfo<ProxyCredentialForm>& info) {
                           return info.param.label;
                         });

}  // namespace
