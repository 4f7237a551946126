// The sign-in form under a Latin-1 process locale (the desktop sets the process
// locale from the environment): bytes outside ASCII are escaped all the same.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "fake_platform.hpp"
#include "pelmo_client.hpp"

namespace velmora {
namespace {

// fr_FR in ISO-8859-1, compiled at test time into a folder of its own and made the
// character classification of the process; the previous one comes back at the end.
class Latin1Locale {
 public:
  Latin1Locale() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-locale-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    const std::string command =
        "localedef -i fr_FR -f ISO-8859-1 '" + (folder_ / kName).string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(folder_ / kName / "LC_CTYPE")) {
      problem_ = "localedef could not build fr_FR.ISO-8859-1 (it needs the locales package)";
      return;
    }
    const char* path = std::getenv("LOCPATH");
    previous_path_ = path ? std::optional<std::string>(path) : std::nullopt;
    previous_ctype_ = std::setlocale(LC_CTYPE, nullptr);
    ::setenv("LOCPATH", folder_.c_str(), 1);
    if (std::setlocale(LC_CTYPE, kName) == nullptr) problem_ = "the C library refused the locale it built";
  }
  ~Latin1Locale() {
    if (!previous_ctype_.empty()) std::setlocale(LC_CTYPE, previous_ctype_.c_str());
    if (previous_path_) {
      ::setenv("LOCPATH", previous_path_->c_str(), 1);
    } else {
      ::unsetenv("LOCPATH");
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // Why the locale is not in force, when it is not.
  const std::optional<std::string>& problem() const { return problem_; }

 private:
  static constexpr const char* kName = "fr_FR.ISO-8859-1";
  std::filesystem::path folder_;
  std::optional<std::string> problem_;
  std::optional<std::string> previous_path_;
  std::string previous_ctype_;
};

TEST(SignInForm, NonAsciiIsEscapedUnderALatin1Locale) {
  Latin1Locale latin1;
  if (latin1.problem()) GTEST_SKIP() << "no Latin-1 locale here: " << *latin1.problem();
  // The locale does what the fault needs: the first byte of "é" in UTF-8 is a Latin-1 letter.
  ASSERT_NE(std::isalnum(0xC3), 0);

  fake::FakePlatform platform;
  platform.start();
  auto client = PelmoClient::create(platform.url());
  ASSERT_TRUE(client);
  ASSERT_TRUE(send_login_request(*client, "élève@exemple.fr", "mot dé passe ß"));
  const auto requests = platform.requests_to("/auth/login");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "email=%C3%A9l%C3%A8ve%40exemple.fr&password=mot+d%C3%A9+passe+%C3%9F");
  const auto form = requests[0].form();
  ASSERT_EQ(form.size(), 2u);
  EXPECT_EQ(form[0].second, "élève@exemple.fr");
  EXPECT_EQ(form[1].second, "mot dé passe ß");
}

}  // namespace
}  // namespace velmora
