#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace velmora::platform {

namespace {

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return found->pw_dir;
}

}  // namespace

std::optional<std::filesystem::path> XdgKnownFolders::user_config_dir() const {
  // A relative value is invalid by the XDG rules and is ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".config";
}

const KnownFolders& system_known_folders() {
  static const XdgKnownFolders folders;
  return folders;
}

}  // namespace velmora::platform
