// Sign-in with no Secret Service on the bus: the session still answers, and
// nothing of it lands in a file.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fake_platform.hpp"
#include "platform/credential_store.hpp"
#include "session.hpp"

namespace {

namespace fs = std::filesystem;

// The first file under `root` holding `needle`, or "".
std::string file_holding(const fs::path& root, const std::string& needle) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), {}};
    if (content.find(needle) != std::string::npos) return it->path().string();
  }
  return "";
}

// Runs in a fresh process: the bus connection is made once per process.
TEST(CredentialStoreAbsentDeathTest, SignInStillAnswersAndNothingIsWrittenInTheClear) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-bus", 1);
        velmora::fake::FakePlatform platform;
        platform.start();
        const auto account = velmora::fake::FakePlatform::demo_account();
        velmora::SessionState state;
        auto& store = velmora::platform::system_credential_store();
        const auto info = velmora::login(state, store, platform.url(), account.email, account.password);
        if (!info || !state.current() || state.current()->user.user_id != info->user.user_id) std::exit(1);
        const auto cookie = state.client()->cookie_header();
        if (!cookie) std::exit(2);
        const std::string session_id = cookie->substr(cookie->find('=') + 1);
        for (const char* folder : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
          const char* path = std::getenv(folder);
          if (!path) continue;
          for (const auto& secret : {session_id, account.password}) {
            const auto holder = file_holding(path, secret);
            if (!holder.empty()) {
              std::fprintf(stderr, "written in the clear: %s\n", holder.c_str());
              std::exit(3);
            }
          }
        }
        // And nothing can be restored from anywhere in the next run.
        velmora::SessionState next;
        if (velmora::restore_session(next, store) || next.current()) std::exit(4);
        std::fprintf(stderr, "signed in without a credential store\n");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "signed in without a credential store");
}

}  // namespace
