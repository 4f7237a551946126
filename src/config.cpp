/*
 * Keeps the user's preferences and the establishment configuration in one per-user folder and
 * converts them to and from JSON. The strict_json schemas describe each record's keys and which
 * ones may be left out. The preferences file and the page's arguments both go through those
 * schemas, while the establishment file is YAML with its own parser and formatter. Every load and
 * write first makes sure the folder exists, and every write replaces a whole file.
 */
#include "config.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "config_yaml.hpp"
#include "strict_json.hpp"
#include "text_file.hpp"

namespace velmora::strict_json {

// Every field may be left out and keeps its default; keys are unique at every level.
template <>
const Schema& schema_of<NotificationPreferences>() {
  static const Schema schema{
      .name = "struct NotificationPreferences",
      .fields = {field<&NotificationPreferences::messages>("messages", Presence::defaulted),
                 field<&NotificationPreferences::homework>("homework", Presence::defaulted),
                 field<&NotificationPreferences::schedule>("schedule", Presence::defaulted),
                 field<&NotificationPreferences::grades>("grades", Presence::defaulted),
                 field<&NotificationPreferences::announcements>("announcements", Presence::defaulted),
                 field<&NotificationPreferences::videoconference>("videoconference", Presence::defaulted)},
      .array_form = true,
      .unique_keys = true,
  };
  return schema;
}

template <>
const Schema& schema_of<QuietHours>() {
  static const Schema schema{
      .name = "struct QuietHours",
      .fields = {field<&QuietHours::enabled>("enabled", Presence::defaulted),
                 field<&QuietHours::start>("start", Presence::defaulted),
                 field<&QuietHours::end>("end", Presence::defaulted)},
      .array_form = true,
      .unique_keys = true,
  };
  return schema;
}

template <>
const Schema& schema_of<UserPreferences>() {
  static const Schema schema{
      .name = "struct UserPreferences",
      .fields = {field<&UserPreferences::notifications>("notifications", Presence::defaulted),
                 field<&UserPreferences::quiet_hours>("quiet_hours", Presence::defaulted),
                 field<&UserPreferences::poll_interval_secs>("poll_interval_secs", Presence::defaulted),
                 field<&UserPreferences::launch_at_startup>("launch_at_startup", Presence::defaulted)},
      .array_form = true,
      .unique_keys = true,
  };
  return schema;
}

template <>
const Schema& schema_of<ServerConfig>() {
  // Unlike the preference schemas, this one and the two below do not set unique_keys, and url,
  // like server, is given without Presence::defaulted.
  static const Schema schema{
      .name = "struct ServerConfig",
      .fields = {field<&ServerConfig::url>("url")},
      .array_form = true,
  };
  return schema;
}

template <>
const Schema& schema_of<FeatureFlags>() {
  static const Schema schema{
      .name = "struct FeatureFlags",
      .fields = {field<&FeatureFlags::chat>("chat", Presence::defaulted),
                 field<&FeatureFlags::notifications>("notifications", Presence::defaulted),
                 field<&FeatureFlags::videoconference>("videoconference", Presence::defaulted),
                 field<&FeatureFlags::matrix>("matrix", Presence::defaulted)},
      .array_form = true,
  };
  return schema;
}

template <>
const Schema& schema_of<EstablishmentConfig>() {
  static const Schema schema{
      .name = "struct EstablishmentConfig",
      .fields = {field<&EstablishmentConfig::server>("server"),
                 field<&EstablishmentConfig::features>("features", Presence::defaulted)},
      .array_form = true,
  };
  return schema;
}

}  // namespace velmora::strict_json

namespace velmora {

namespace {

// Both files live in this one folder under the user's configuration directory; the establishment
// file is YAML although it sits beside the JSON preferences.
constexpr const char* kFolderName = "velmora-desktop";
constexpr const char* kPreferencesFile = "preferences.json";
constexpr const char* kEstablishmentFile = "velmora-desktop.yaml";

// Reads a record that the page sent already parsed.
template <class T>
std::expected<T, std::string> read_argument(const nlohmann::json& value) {
  // The value is written back to text and read by the same strict reader as the file, so an
  // argument is held to the file's rules. Invalid UTF-8 in strings is replaced instead of thrown
  // on, and only the error's message is kept.
  auto record = strict_json::read<T>(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!record) return std::unexpected(std::move(record.error().message));
  return std::move(*record);
}

// The file's record; the defaults when it is absent; nothing when it is there
// but cannot be read or does not hold a record.
std::optional<UserPreferences> read_preferences_file(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::nullopt;
  // A missing file is not an error: the first run starts from the defaults.
  if (!*text) return UserPreferences{};
  auto record = strict_json::read<UserPreferences>(**text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace

QuietHours default_quiet_hours() { return QuietHours{}; }

Result<std::filesystem::path> config_dir() { return config_dir(platform::system_known_folders()); }

Result<std::filesystem::path> config_dir(const platform::KnownFolders& folders) {
  auto base = folders.user_config_dir();
  if (!base) return fail(AppError::config("Impossible de localiser le dossier de configuration"));
  std::filesystem::path folder = *base / kFolderName;
  std::error_code ec;
  // create_directories reports no error when the folder already exists, so every call can make
  // sure of it; a failure names the folder.
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(AppError::from_io_error(folder.string() + ": " + ec.message()));
  return folder;
}

Result<UserPreferences> load_preferences() { return load_preferences(platform::system_known_folders()); }

Result<UserPreferences> load_preferences(const platform::KnownFolders& folders) {
  auto folder = config_dir(folders);
  if (!folder) return fail(folder.error());
  // A file that cannot be read gives the defaults, not an error, so a damaged file never blocks
  // loading; only a folder that cannot be located or created fails.
  return read_preferences_file(*folder / kPreferencesFile).value_or(UserPreferences{});
}

Result<void> write_preferences(const UserPreferences& preferences) {
  return write_preferences(preferences, platform::system_known_folders());
}

Result<void> write_preferences(const UserPreferences& preferences, const platform::KnownFolders& folders) {
  auto folder = config_dir(folders);
  if (!folder) return fail(folder.error());
  std::string text;
  try {
    // The compact form is the one description of the keys; the file indents it.
    text = nlohmann::ordered_json::parse(strict_json::write(preferences)).dump(2);
  } catch (const nlohmann::json::exception& e) {
    // A failure to re-read the compact form becomes a JSON error, and nothing is written.
    return fail(AppError::from_json_error(e.what()));
  }
  const auto path = *folder / kPreferencesFile;
  // What the user wrote by hand and the program cannot read is kept, not lost.
  const bool unreadable = !read_preferences_file(path);
  // An old file that is missing or readable is dropped; only one that fails to read is kept aside.
  return replace_file(path, text, unreadable ? OldContent::keep_aside : OldContent::drop);
}

Result<EstablishmentConfig> load_establishment_config() {
  return load_establishment_config(platform::system_known_folders());
}

Result<EstablishmentConfig> load_establishment_config(const platform::KnownFolders& folders) {
  auto folder = config_dir(folders);
  if (!folder) return fail(folder.error());
  // Unlike the preferences, a read error or a YAML error here goes back to the caller instead of
  // being replaced by defaults.
  auto text = read_text_file(*folder / kEstablishmentFile);
  if (!text) return fail(text.error());
  if (!*text) return EstablishmentConfig{};
  return parse_establishment_yaml(**text);
}

Result<void> write_establishment_config(const EstablishmentConfig& config) {
  return write_establishment_config(config, platform::system_known_folders());
}

Result<void> write_establishment_config(const EstablishmentConfig& config,
                                        const platform::KnownFolders& folders) {
  auto folder = config_dir(folders);
  if (!folder) return fail(folder.error());
  auto text = format_establishment_yaml(config);
  // A formatting error stops the write before the file is touched.
  if (!text) return fail(text.error());
  return replace_file(*folder / kEstablishmentFile, *text);
}

// The page receives the same compact JSON that the preferences file is built from.
std::string serialize_preferences(const UserPreferences& preferences) {
  return strict_json::write(preferences);
}

std::string serialize_establishment_config(const EstablishmentConfig& config) {
  return strict_json::write(config);
}

std::expected<UserPreferences, std::string> read_preferences_argument(const nlohmann::json& value) {
  return read_argument<UserPreferences>(value);
}

std::expected<EstablishmentConfig, std::string> read_establishment_config_argument(
    const nlohmann::json& value) {
  return read_argument<EstablishmentConfig>(value);
}

}  // namespace velmora
