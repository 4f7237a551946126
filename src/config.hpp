#pragma once

// The configuration folder and its two files: the user's preferences
// ("preferences.json") and the establishment configuration
// ("velmora-desktop.yaml"). Nothing is cached: every use reads the file again.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "platform/known_folders.hpp"

namespace velmora {

struct NotificationPreferences {
  bool messages = true;
  bool homework = true;
  bool schedule = true;
  bool grades = false;
  bool announcements = true;
  bool videoconference = true;
  friend bool operator==(const NotificationPreferences&, const NotificationPreferences&) = default;
};

// start and end are kept as given ("%H:%M" by intent); only is_quiet_time looks inside.
struct QuietHours {
  bool enabled = false;
  std::string start = "22:00";
  std::string end = "07:00";
  friend bool operator==(const QuietHours&, const QuietHours&) = default;
};

QuietHours default_quiet_hours();

struct UserPreferences {
  NotificationPreferences notifications;
  QuietHours quiet_hours = default_quiet_hours();
  std::uint64_t poll_interval_secs = 120;
  bool launch_at_startup = true;  // stored only
  friend bool operator==(const UserPreferences&, const UserPreferences&) = default;
};

struct ServerConfig {
  std::optional<std::string> url;  // none: no platform chosen yet
  friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};

// Stored and returned only.
struct FeatureFlags {
  bool chat = true;
  bool notifications = true;
  bool videoconference = true;
  bool matrix = false;
  friend bool operator==(const FeatureFlags&, const FeatureFlags&) = default;
};

struct EstablishmentConfig {
  ServerConfig server;
  FeatureFlags features;
  friend bool operator==(const EstablishmentConfig&, const EstablishmentConfig&) = default;
};

// The user's configuration folder plus "velmora-desktop", created with its
// parents on every call. Config when the user has no configuration folder,
// Internal when it cannot be created.
Result<std::filesystem::path> config_dir();
Result<std::filesystem::path> config_dir(const platform::KnownFolders& folders);

// The defaults when the file is absent, cannot be read or does not hold a
// record; an error only when the folder cannot be had.
Result<UserPreferences> load_preferences();
Result<UserPreferences> load_preferences(const platform::KnownFolders& folders);
// Replaces the file with the record in its indented layout; a file that could
// not be read is first kept beside it as "preferences.json.bak".
Result<void> write_preferences(const UserPreferences& preferences);
Result<void> write_preferences(const UserPreferences& preferences, const platform::KnownFolders& folders);

// The defaults when the file is absent; Config when its content is not a
// configuration, or when it is no regular file or too large (see
// read_text_file); Internal when it cannot be read or is not UTF-8.
Result<EstablishmentConfig> load_establishment_config();
Result<EstablishmentConfig> load_establishment_config(const platform::KnownFolders& folders);
// Replaces the file with the record in its seven-line layout.
Result<void> write_establishment_config(const EstablishmentConfig& config);
Result<void> write_establishment_config(const EstablishmentConfig& config,
                                        const platform::KnownFolders& folders);

// The compact JSON answers of get_preferences and get_establishment_config.
std::string serialize_preferences(const UserPreferences& preferences);
std::string serialize_establishment_config(const EstablishmentConfig& config);

// The page's `preferences` and `config` arguments of save_preferences and
// save_establishment_config, read by the same rules as the files' JSON (an
// object, or an array of the values in key order); the error is the reader's
// message.
std::expected<UserPreferences, std::string> read_preferences_argument(const nlohmann::json& value);
std::expected<EstablishmentConfig, std::string> read_establishment_config_argument(
    const nlohmann::json& value);

}  // namespace velmora
