#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/known_folders.hpp"

namespace velmora::platform {
namespace {

// Sets or unsets one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(KnownFolders, ConfigFolderFollowsTheXdgRules) {
  const XdgKnownFolders folders;
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/roaming/conf");
    ScopedEnv home("HOME", "/home/ana");
    EXPECT_EQ(folders.user_config_dir(), "/srv/roaming/conf");
  }
  for (const char* unusable : {"", "relative/conf"}) {
    ScopedEnv xdg("XDG_CONFIG_HOME", unusable);
    ScopedEnv home("HOME", "/home/ana");
    EXPECT_EQ(folders.user_config_dir(), "/home/ana/.config") << unusable;
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", "/home/ana");
    EXPECT_EQ(folders.user_config_dir(), "/home/ana/.config");
  }
  {
    // Without $HOME the password database still knows the home folder.
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    auto dir = folders.user_config_dir();
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(dir->filename(), ".config");
    EXPECT_TRUE(dir->is_absolute());
  }
}

TEST(KnownFolders, ReadsTheEnvironmentOnEveryCall) {
  ScopedEnv xdg("XDG_CONFIG_HOME", "/first");
  EXPECT_EQ(system_known_folders().user_config_dir(), "/first");
  ScopedEnv again("XDG_CONFIG_HOME", "/second");
  EXPECT_EQ(system_known_folders().user_config_dir(), "/second");
}

}  // namespace
}  // namespace velmora::platform
