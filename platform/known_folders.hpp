#pragma once

// Known folders of the current user. The configuration folder is the one that
// follows the user from machine to machine: on Linux the XDG configuration
// folder ($XDG_CONFIG_HOME, else $HOME/.config).

#include <filesystem>
#include <optional>
#include <utility>

namespace velmora::platform {

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // The user's configuration folder, or nothing when the user has none.
  virtual std::optional<std::filesystem::path> user_config_dir() const = 0;
};

// The XDG lookup, read afresh on every call: an absolute $XDG_CONFIG_HOME,
// else the home folder ($HOME, else the password database) plus ".config".
class XdgKnownFolders final : public KnownFolders {
 public:
  std::optional<std::filesystem::path> user_config_dir() const override;
};

// Test double: a fixed answer.
class FixedKnownFolders final : public KnownFolders {
 public:
  explicit FixedKnownFolders(std::optional<std::filesystem::path> config_dir)
      : config_dir_(std::move(config_dir)) {}
  std::optional<std::filesystem::path> user_config_dir() const override { return config_dir_; }

 private:
  std::optional<std::filesystem::path> config_dir_;
};

// The backend of this system.
const KnownFolders& system_known_folders();

}  // namespace velmora::platform
