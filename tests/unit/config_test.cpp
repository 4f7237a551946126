/*
 * Tests the configuration store against real files on disk. Each ConfigFolder test gets a fresh
 * temporary root whose home/.config folder does not exist yet, and points a FixedKnownFolders at
 * it. The loaders and savers then run against ordinary files, FIFOs, symlinks and directories
 * placed in the way. In every text tested, preferences never fail on content and fall back to the
 * defaults, while the establishment file reports errors. Saves are checked for their exact bytes,
 * for keeping unreadable preferences aside, for writing through links and for never showing a
 * concurrent reader a half-written file. The ConfigAnswers and ConfigArguments tests cover the
 * compact JSON serializers and the JSON argument readers without touching disk.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A user whose configuration folder lies in a fresh temporary folder (which
// does not exist yet, so its creation with parents is exercised too).
class ConfigFolder : public ::testing::Test {
 protected:
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so the string's own
  // buffer is passed. A failure throws, which stops the fixture before any test body runs.
  static fs::path make_root() {
    std::string pattern = (fs::temp_directory_path() / "velmora-config-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }
  // Removes the whole temporary root, including anything a test left behind such as FIFOs, links
  // or the dotfiles folder.
  void TearDown() override { fs::remove_all(root_); }

  // Neither home nor .config exists when a test starts, so the first call under test has to create
  // them along with velmora-desktop.
  fs::path base() const { return root_ / "home" / ".config"; }
  fs::path folder() const { return base() / "velmora-desktop"; }
  fs::path preferences_file() const { return folder() / "preferences.json"; }
  fs::path establishment_file() const { return folder() / "velmora-desktop.yaml"; }

  // Creates any missing parent folders first, so a test can drop a file before the code under test
  // has made the folder. The stream is a temporary, so the bytes are flushed and the file closed
  // before put returns.
  void put(const fs::path& path, const std::string& bytes) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Reads the whole file in binary mode, so line endings and stray bytes come back exactly as
  // written.
  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Gives the sorted names of everything in the configuration folder, used to prove that no
  // temporary or backup file is left over. The folder must exist when this is called.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // root_ is declared before folders_, and members are initialised in declaration order, so base()
  // already sees the new root when folders_ is built.
  const fs::path root_ = make_root();
  const platform::FixedKnownFolders folders_{base()};
};

// A value-initialised record, which the tests treat as the defaults every unreadable preferences
// file falls back to.
const UserPreferences kDefaults{};

// The exact bytes a save of the defaults produces: two-space indent, a space after each colon, and
// no newline after the closing brace.
constexpr const char* kDefaultPreferencesFile =
    "{\n"
    "  \"notifications\": {\n"
    "    \"messages\": true,\n"
    "    \"homework\": true,\n"
    "    \"schedule\": true,\n"
    "    \"grades\": false,\n"
    "    \"announcements\": true,\n"
    "    \"videoconference\": true\n"
    "  },\n"
    "  \"quiet_hours\": {\n"
    "    \"enabled\": false,\n"
    "    \"start\": \"22:00\",\n"
    "    \"end\": \"07:00\"\n"
    "  },\n"
    "  \"poll_interval_secs\": 120,\n"
    "  \"launch_at_startup\": true\n"
    "}";

// The folder is made on demand each time: after the whole home tree is deleted, the next call
// builds home, .config and velmora-desktop again.
TEST_F(ConfigFolder, IsCreatedWithItsParentsOnEveryCall) {
  auto dir = config_dir(folders_);
  ASSERT_TRUE(dir.has_value()) << dir.error().message();
  EXPECT_EQ(*dir, folder());
  EXPECT_TRUE(fs::is_directory(folder()));
  fs::remove_all(root_ / "home");
  ASSERT_TRUE(config_dir(folders_).has_value());
  EXPECT_TRUE(fs::is_directory(folder()));
}

TEST_F(ConfigFolder, FailuresOfTheFolder) {
  // With no base folder known, every entry point, reading or writing, fails with the same message,
  // before any file is touched.
  const platform::FixedKnownFolders nowhere{std::nullopt};
  const std::string located = "Configuration invalide: Impossible de localiser le dossier de configuration";
  EXPECT_EQ(config_dir(nowhere).error().message(), located);
  EXPECT_EQ(load_preferences(nowhere).error().message(), located);
  EXPECT_EQ(write_preferences(kDefaults, nowhere).error().message(), located);
  EXPECT_EQ(load_establishment_config(nowhere).error().message(), located);
  EXPECT_EQ(write_establishment_config({}, nowhere).error().message(), located);

  // A regular file where the folder should be makes folder creation fail. Each error is Internal
  // and its message contains the folder's path.
  put(folder(), "a file where the folder should be");
  for (const AppError& error : {config_dir(folders_).error(), load_preferences(folders_).error(),
                                write_establishment_config({}, folders_).error()}) {
    EXPECT_TRUE(error.is<AppError::Internal>()) << error.message();
    EXPECT_NE(error.message().find(folder().string()), std::string::npos) << error.message();
  }
}

TEST_F(ConfigFolder, SavingRecreatesADeletedFolder) {
  ASSERT_TRUE(write_preferences(kDefaults, folders_).has_value());
  // Deleting the folder between saves checks that each write recreates it, not only the first
  // call.
  fs::remove_all(folder());
  ASSERT_TRUE(write_preferences(kDefaults, folders_).has_value());
  ASSERT_TRUE(write_establishment_config({}, folders_).has_value());
  // After three saves only the two target files remain, so no temporary file is left in the
  // folder.
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"preferences.json", "velmora-desktop.yaml"}));
}

TEST_F(ConfigFolder, PreferencesWithoutAFileAreTheDefaults) {
  // With no preferences file, the load succeeds with the defaults and creates the folder but no
  // file, so reading alone writes nothing.
  auto preferences = load_preferences(folders_);
  ASSERT_TRUE(preferences.has_value());
  EXPECT_EQ(*preferences, kDefaults);
  // Spelled out field by field because kDefaults is built from the same type: a change to the
  // struct's defaults would still pass the line above, but fails here.
  EXPECT_EQ(preferences->notifications, (NotificationPreferences{true, true, true, false, true, true}));
  EXPECT_EQ(preferences->quiet_hours, (QuietHours{false, "22:00", "07:00"}));
  EXPECT_EQ(preferences->quiet_hours, default_quiet_hours());
  EXPECT_EQ(preferences->poll_interval_secs, 120u);
  EXPECT_TRUE(preferences->launch_at_startup);
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_TRUE(folder_entries().empty());
}

// Builds a preferences record from the defaults with one lambda applied, so each case names only
// the fields it changes.
UserPreferences with(auto change) {
  UserPreferences p;
  change(p);
  return p;
}

TEST_F(ConfigFolder, PreferencesFileTexts) {
  // Each text is written as preferences.json and must load to the paired record. An object sets
  // only the keys it names, and unknown or differently cased keys are skipped. An array fills the
  // fields by position in declaration order, and a shorter array leaves the rest at their
  // defaults.
  const std::vector<std::pair<std::string, UserPreferences>> cases = {
      {"{}", kDefaults},
      {" \t\r\n{}\n \r\t", kDefaults},
      {R"({"notifications":{"grades":true}})", with([](auto& p) { p.notifications.grades = true; })},
      {R"({"quiet_hours":{"enabled":true}})", with([](auto& p) { p.quiet_hours.enabled = true; })},
      {R"({"poll_interval_secs":0})", with([](auto& p) { p.poll_interval_secs = 0; })},
      {R"({"poll_interval_secs":18446744073709551615})",
       with([](auto& p) { p.poll_interval_secs = 18446744073709551615u; })},
      {R"({"quiet_hours":{"start":"","end":"25:99"}})", with([](auto& p) {
         // Quiet hours are kept as given: an empty start and an end of 25:99 are not checked
         // against a clock.
         p.quiet_hours.start = "";
         p.quiet_hours.end = "25:99";
       })},
      {R"({"launch_at_startup":false,"extra":{"a":[1,null]},"Poll_Interval_Secs":5})",
       with([](auto& p) { p.launch_at_startup = false; })},
      {R"([{"messages":false},[true,"21:00"],60,false])", with([](auto& p) {
         // By position, the first element is the notifications object and the second the quiet
         // hours array, whose true and 21:00 set enabled and start. Then come 60 seconds and false
         // for launch at startup.
         p.notifications.messages = false;
         p.quiet_hours.enabled = true;
         p.quiet_hours.start = "21:00";
         p.poll_interval_secs = 60;
         p.launch_at_startup = false;
       })},
      {"[]", kDefaults},
      {R"([[false,false]])", with([](auto& p) {
         // A nested array works the same way: its two values fill messages and homework, the first
         // two notification fields.
         p.notifications.messages = false;
         p.notifications.homework = false;
       })},
      {kDefaultPreferencesFile, kDefaults},
      // Everything below reads as the defaults, valid keys included.
      {R"({"notifications":{"grades":true},"poll_interval_secs":1.5})", kDefaults},
      {R"({"grades":true,"poll_interval_secs":-5})", kDefaults},
      {R"({"poll_interval_secs":1e3})", kDefaults},
      {R"({"poll_interval_secs":"60"})", kDefaults},
      {R"({"poll_interval_secs":18446744073709551616})", kDefaults},
      {R"({"notifications":{"grades":true},"launch_at_startup":null})", kDefaults},
      {R"({"notifications":null})", kDefaults},
      {R"({"notifications":{"grades":true},"poll_interval_secs":60,"poll_interval_secs":60})", kDefaults},
      {R"({"notifications":{"grades":true,"grades":true}})", kDefaults},
      {R"({"unknown":1,"unknown":1,"poll_interval_secs":60})", kDefaults},
      {R"({"quiet_hours":{"start":7}})", kDefaults},
      {R"({"notifications":{"grades":1}})", kDefaults},
      {R"([{},{},120,true,"one too many"])", kDefaults},
      {R"({"notifications":[true,true,true,true,true,true,true]})", kDefaults},
      {"\xEF\xBB\xBF{\"poll_interval_secs\":60}", kDefaults},
      {R"({"poll_interval_secs":60} x)", kDefaults},
      {R"({"poll_interval_secs":60}{})", kDefaults},
      {R"({"poll_interval_secs":60},)", kDefaults},
      {"{\"poll_interval_secs\":60}\f", kDefaults},
      {R"({"poll_interval_secs":60)", kDefaults},
      {"", kDefaults},
      {"null", kDefaults},
      {"\"text\"", kDefaults},
  };
  // Each case overwrites the same file, so nothing carries from one text to the next.
  for (const auto& [text, expected] : cases) {
    put(preferences_file(), text);
    auto preferences = load_preferences(folders_);
    // The load must succeed for every text. A single fault anywhere discards the whole file, valid
    // keys included: a float, negative or exponent number, a quoted number, 2^64, a null, a
    // duplicate key at any level, a wrong type, an extra element, a BOM, trailing content or a
    // cut-short text.
    ASSERT_TRUE(preferences.has_value()) << text << "\n" << preferences.error().message();
    EXPECT_EQ(*preferences, expected) << text;
  }
}

TEST_F(ConfigFolder, UnreadableFilesAreInternalErrorsOrTheDefaultPreferences) {
  // Both files get a string with bytes that are not valid UTF-8. The establishment load reports an
  // Internal error naming the encoding, while the preferences load falls back to the defaults.
  put(preferences_file(), "{\"quiet_hours\":{\"start\":\"\xE9t\xE9\"}}");
  put(establishment_file(),
      "server:\n  url: https://\xE9"
      "cole.fr\n");
  auto config = load_establishment_config(folders_);
  ASSERT_FALSE(config.has_value());
  EXPECT_TRUE(config.error().is<AppError::Internal>()) << config.error().message();
  EXPECT_NE(config.error().message().find(": le contenu n'est pas de l'UTF-8 valide"), std::string::npos)
      << config.error().message();
  EXPECT_EQ(load_preferences(folders_).value(), kDefaults);

  fs::remove(preferences_file());
  fs::remove(establishment_file());
  // A directory in place of each file: reading preferences still gives the defaults. Reading the
  // establishment file and both saves fail with an Internal error whose message mentions a
  // directory.
  fs::create_directory(preferences_file());
  fs::create_directory(establishment_file());
  EXPECT_EQ(load_preferences(folders_).value(), kDefaults);
  for (const AppError& error :
       {load_establishment_config(folders_).error(), write_preferences(kDefaults, folders_).error(),
        write_establishment_config({}, folders_).error()}) {
    EXPECT_TRUE(error.is<AppError::Internal>()) << error.message();
    EXPECT_NE(error.message().find("directory"), std::string::npos) << error.message();
  }
  // A failed save leaves no temporary file behind, and moves no folder aside.
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"preferences.json", "velmora-desktop.yaml"}));
}

// Files that are no regular file, or too large, are refused without waiting on them.
TEST_F(ConfigFolder, OnlyRegularFilesOfAtMostOneMebibyteAreRead) {
  // A valid establishment file of 37 bytes, padded below to reach the size limit exactly.
  const std::string valid = "server:\n  url: https://pelmo.example\n";
  // The padding is one YAML comment line: a #, then 1048576 - 37 - 2 = 1048537 x characters, then
  // a newline. That makes valid plus padding exactly 1048576 bytes, 1 MiB.
  const std::string padding = "#" + std::string(1024 * 1024 - valid.size() - 2, 'x') + "\n";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string refusal;  // empty: the file is read
  };
  const std::string not_regular = ": n'est pas un fichier ordinaire";
  const std::vector<Case> cases = {
      {"a FIFO nobody writes to", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       not_regular},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, not_regular},
      {"a link to /dev/null", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, not_regular},
      {"one byte over 1 MiB", [&](const fs::path& p) { put(p, valid + padding + "#"); },
       ": fichier de plus de 1048576 octets"},
      {"exactly 1 MiB", [&](const fs::path& p) { put(p, valid + padding); }, ""},
  };
  // Every maker is applied to both files, so each case also shows that preferences.json of the
  // same kind reads as the defaults. Opening a FIFO with no writer for reading blocks, so the FIFO
  // case also shows the refusal comes without such a wait.
  for (const auto& c : cases) {
    // The folder is rebuilt for each case because the previous case removed it at its end.
    fs::create_directories(folder());
    c.make(establishment_file());
    c.make(preferences_file());
    auto config = load_establishment_config(folders_);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(config.has_value()) << c.what;
      // Refusals here are Config errors, unlike the Internal errors of undecodable files. The
      // message is the prefix, the file path and the reason, in that order.
      EXPECT_TRUE(config.error().is<AppError::Config>()) << c.what << ": " << config.error().message();
      EXPECT_EQ(config.error().message(),
                "Configuration invalide: " + establishment_file().string() + c.refusal);
    } else {
      ASSERT_TRUE(config.has_value()) << c.what << ": " << config.error().message();
      EXPECT_EQ(config->server.url, "https://pelmo.example");
    }
    // Even the exactly 1 MiB case gives default preferences, because the padded YAML text is not
    // JSON.
    EXPECT_EQ(load_preferences(folders_).value(), kDefaults) << c.what;
    fs::remove_all(folder());
  }
}

TEST_F(ConfigFolder, AnUnreadablePreferencesFileIsKeptAsideBeforeASaveReplacesIt) {
  // Differs from the defaults only by a 300-second interval, so reading it back shows that the
  // save took effect.
  const UserPreferences saved = with([](auto& p) { p.poll_interval_secs = 300; });
  const fs::path aside = folder() / "preferences.json.bak";
  for (const std::string& unreadable :
       {std::string("{\"quiet_hours\":{\"start\":\"\xE9t\xE9\"}}"),  // not UTF-8
        std::string("{\"poll_interval_secs\": 60,"),                 // cut short
        std::string("{\"poll_interval_secs\": \"60\"}")}) {          // wrong type
    put(preferences_file(), unreadable);
    // An older backup already exists in each round, so the check below proves the save overwrites
    // it with the unreadable file.
    put(aside, "an older copy");
    // The load must see the file as unreadable, returning the defaults, before the save moves it
    // aside.
    ASSERT_EQ(load_preferences(folders_).value(), kDefaults);
    ASSERT_TRUE(write_preferences(saved, folders_).has_value());
    EXPECT_EQ(contents(aside), unreadable);
    EXPECT_EQ(load_preferences(folders_).value(), saved);
  }

  // A readable file is simply replaced.
  fs::remove(aside);
  // With the backup removed and a readable file in place, the save must not create a new backup.
  ASSERT_TRUE(write_preferences(kDefaults, folders_).has_value());
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"preferences.json"}));

  // A FIFO in the file's place is moved aside unopened.
  fs::remove(preferences_file());
  // A FIFO that nobody writes to: opening it to read would block, so the save has to rename it to
  // the backup name without reading it.
  ASSERT_EQ(::mkfifo(preferences_file().c_str(), 0600), 0);
  ASSERT_TRUE(write_preferences(saved, folders_).has_value());
  // symlink_status inspects the backup entry itself without following it, confirming it is the
  // same FIFO, moved aside.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(aside)));
  EXPECT_EQ(load_preferences(folders_).value(), saved);
}

// Dotfile managers link the files from elsewhere: a save writes through the link.
TEST_F(ConfigFolder, ALinkedFileIsReplacedThroughTheLinkWithItsPermissions) {
  const fs::path dotfiles = root_ / "dotfiles";
  fs::create_directories(dotfiles);
  fs::create_directories(folder());
  put(dotfiles / "preferences.json", "{}");
  put(dotfiles / "velmora-desktop.yaml", "server:\n");
  // The two targets get different permission sets, to check that each save keeps the target's own
  // mode rather than applying a fixed one.
  fs::permissions(dotfiles / "preferences.json", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dotfiles / "velmora-desktop.yaml",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(dotfiles / "preferences.json", preferences_file());
  // A relative link: from root_/home/.config/velmora-desktop, three .. steps reach root_ and then
  // dotfiles. The target therefore resolves only relative to the link's own folder.
  fs::create_symlink("../../../dotfiles/velmora-desktop.yaml", establishment_file());

  const UserPreferences saved = with([](auto& p) { p.launch_at_startup = false; });
  const EstablishmentConfig config{{"https://pelmo.example"}, {}};
  ASSERT_TRUE(write_preferences(saved, folders_).has_value());
  ASSERT_TRUE(write_establishment_config(config, folders_).has_value());

  // Both entries must still be links after the saves, with the new contents landing in the
  // dotfiles targets.
  EXPECT_TRUE(fs::is_symlink(preferences_file()));
  EXPECT_TRUE(fs::is_symlink(establishment_file()));
  EXPECT_EQ(load_preferences(folders_).value(), saved);
  EXPECT_EQ(load_establishment_config(folders_).value(), config);
  EXPECT_EQ(fs::status(dotfiles / "preferences.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dotfiles / "velmora-desktop.yaml").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Only the two targets remain in dotfiles, so no temporary file is left beside them either.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dotfiles)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"preferences.json", "velmora-desktop.yaml"}));

  // A link to something that is no regular file is itself replaced by the file.
  fs::remove(establishment_file());
  // A link to /dev/zero: the save replaces the link itself with a regular file instead of writing
  // into the device.
  fs::create_symlink("/dev/zero", establishment_file());
  ASSERT_TRUE(write_establishment_config(config, folders_).has_value());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(establishment_file())));
  EXPECT_EQ(load_establishment_config(folders_).value(), config);
}

TEST_F(ConfigFolder, PreferencesAreWrittenInTheIndentedLayout) {
  ASSERT_TRUE(write_preferences(kDefaults, folders_).has_value());
  const std::string text = contents(preferences_file());
  EXPECT_EQ(text, kDefaultPreferencesFile);
  // Sixteen newlines are the seventeen lines of kDefaultPreferencesFile, with no trailing newline.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16);  // 17 lines, none after the last brace

  // Reading back gives the record; saving what was read gives the same bytes.
  auto back = load_preferences(folders_);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, kDefaults);
  // Saving a loaded record reproduces the same bytes, so an untouched file round-trips unchanged.
  ASSERT_TRUE(write_preferences(*back, folders_).has_value());
  EXPECT_EQ(contents(preferences_file()), text);

  const UserPreferences odd = with([](auto& p) {
    p.notifications = {false, true, false, true, false, true};
    p.quiet_hours = {true, "été \"à\" \\ \n\t\x01", ""};
    // The largest 64-bit value must be written in full digits, with nothing lost.
    p.poll_interval_secs = 18446744073709551615u;
    p.launch_at_startup = false;
  });
  ASSERT_TRUE(write_preferences(odd, folders_).has_value());
  EXPECT_EQ(contents(preferences_file()),
            "{\n"
            "  \"notifications\": {\n"
            "    \"messages\": false,\n"
            "    \"homework\": true,\n"
            "    \"schedule\": false,\n"
            "    \"grades\": true,\n"
            "    \"announcements\": false,\n"
            "    \"videoconference\": true\n"
            "  },\n"
            "  \"quiet_hours\": {\n"
            "    \"enabled\": true,\n"
            "    \"start\": \"été \\\"à\\\" \\\\ \\n\\t\\u0001\",\n"
            "    \"end\": \"\"\n"
            "  },\n"
            "  \"poll_interval_secs\": 18446744073709551615,\n"
            "  \"launch_at_startup\": false\n"
            "}");
  // The escaped text reads back to the same record, the odd start time included.
  EXPECT_EQ(load_preferences(folders_).value(), odd);
}

TEST_F(ConfigFolder, KeysAddedByHandAreGoneAfterTheNextSave) {
  // theme at the top level and sound inside notifications are not fields, so the load drops them
  // and the save writes only known keys.
  put(preferences_file(), R"({"theme":"dark","notifications":{"grades":true,"sound":"bell"}})");
  auto read = load_preferences(folders_);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->notifications.grades);
  ASSERT_TRUE(write_preferences(*read, folders_).has_value());
  const std::string text = contents(preferences_file());
  EXPECT_EQ(text.find("theme"), std::string::npos);
  EXPECT_EQ(text.find("sound"), std::string::npos);

  // The YAML side behaves the same way: port and legacy vanish, and the missing features section
  // is written out with its defaults.
  put(establishment_file(), "server:\n  url: x\n  port: 1\nlegacy: true\n");
  auto config = load_establishment_config(folders_);
  ASSERT_TRUE(config.has_value());
  ASSERT_TRUE(write_establishment_config(*config, folders_).has_value());
  EXPECT_EQ(contents(establishment_file()),
            "server:\n  url: x\nfeatures:\n  chat: true\n  notifications: true\n  videoconference: true\n"
            "  matrix: false\n");
}

TEST_F(ConfigFolder, EstablishmentConfigThroughItsFile) {
  // With no establishment file, the load gives the default config and creates no file.
  auto absent = load_establishment_config(folders_);
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(*absent, EstablishmentConfig{});
  // Default flags: chat, notifications and videoconference on, matrix off.
  EXPECT_EQ(absent->features, (FeatureFlags{true, true, true, false}));
  EXPECT_TRUE(folder_entries().empty());

  // Addresses that need different handling in YAML: none, empty, plain, one that would read as a
  // boolean, and non-ASCII. Each must round-trip exactly and keep the seven-line layout.
  for (const std::optional<std::string>& url : std::vector<std::optional<std::string>>{
           std::nullopt, "", "https://ent.example.fr", "true", "https://école.fr/"}) {
    const EstablishmentConfig config{ServerConfig{url}, FeatureFlags{false, true, false, true}};
    ASSERT_TRUE(write_establishment_config(config, folders_).has_value());
    const std::string text = contents(establishment_file());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
    EXPECT_TRUE(text.ends_with("\n"));
    EXPECT_EQ(load_establishment_config(folders_).value(), config) << text;
  }
  ASSERT_TRUE(write_establishment_config({}, folders_).has_value());
  // A missing address is written as a plain null.
  EXPECT_TRUE(contents(establishment_file()).starts_with("server:\n  url: null\nfeatures:\n"));

  // A file without a server section is refused, and the parser's line and column are appended to
  // the message.
  put(establishment_file(), "features:\n  chat: true\n");
  auto missing = load_establishment_config(folders_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Configuration invalide: missing field `server` at line 1 column 1");
}

TEST(ConfigAnswers, CompactJson) {
  // The serializers emit compact JSON with the fields in declaration order. A missing address
  // becomes null, and a quote inside an address is escaped while non-ASCII text stays raw.
  EXPECT_EQ(serialize_preferences(UserPreferences{}),
            R"({"notifications":{"messages":true,"homework":true,"schedule":true,"grades":false,)"
            R"("announcements":true,"videoconference":true},"quiet_hours":{"enabled":false,"start":"22:00",)"
            R"("end":"07:00"},"poll_interval_secs":120,"launch_at_startup":true})");
  EXPECT_EQ(serialize_establishment_config(EstablishmentConfig{}),
            R"({"server":{"url":null},"features":{"chat":true,"notifications":true,"videoconference":true,)"
            R"("matrix":false}})");
  EXPECT_EQ(serialize_establishment_config({ServerConfig{"https://é.fr/\"x\""}, FeatureFlags{}}),
            R"({"server":{"url":"https://é.fr/\"x\""},"features":{"chat":true,"notifications":true,)"
            R"("videoconference":true,"matrix":false}})");
}

TEST(ConfigArguments, Preferences) {
  using nlohmann::json;
  // Unlike the file loader, the argument reader reports bad input as an error string instead of
  // falling back to the defaults. An empty object or array still gives the defaults.
  EXPECT_EQ(read_preferences_argument(json::object()).value(), UserPreferences{});
  EXPECT_EQ(read_preferences_argument(json::array()).value(), UserPreferences{});
  // A one-element quiet_hours array sets only enabled, leaving start and end at their defaults.
  EXPECT_EQ(
      read_preferences_argument(json::parse(R"({"quiet_hours":[true],"poll_interval_secs":45})")).value(),
      with([](auto& p) {
        p.quiet_hours.enabled = true;
        p.poll_interval_secs = 45;
      }));
  // Each refused value must give an error containing its fragment: a null boolean, a negative
  // interval, a wrong container type, a five-element array or a bare boolean.
  const std::vector<std::pair<json, std::string>> refused = {
      {json::parse(R"({"launch_at_startup":null})"), "invalid type: null, expected a boolean"},
      {json::parse(R"({"poll_interval_secs":-1})"), "expected u64"},
      {json::parse(R"({"notifications":"all"})"), "expected struct NotificationPreferences"},
      {json::parse(R"({"quiet_hours":5})"), "expected struct QuietHours"},
      {json::parse(R"([{},{},1,true,0])"), "struct UserPreferences"},
      {json::parse("true"), "expected struct UserPreferences"},
  };
  for (const auto& [value, fragment] : refused) {
    auto read = read_preferences_argument(value);
    ASSERT_FALSE(read.has_value()) << value;
    EXPECT_NE(read.error().find(fragment), std::string::npos) << value << "\n" << read.error();
  }
}

TEST(ConfigArguments, EstablishmentConfig) {
  using nlohmann::json;
  // server is required, but its url may be left out in object form. features may be omitted or
  // partial, unknown keys are ignored, and arrays fill fields by position.
  const std::vector<std::pair<json, EstablishmentConfig>> accepted = {
      {json::parse(R"({"server":{}})"), EstablishmentConfig{}},
      {json::parse(R"({"server":{"url":null},"extra":1})"), EstablishmentConfig{}},
      {json::parse(R"({"server":{"url":"https://a.fr"},"features":{"matrix":true}})"),
       EstablishmentConfig{ServerConfig{"https://a.fr"}, FeatureFlags{true, true, true, true}}},
      {json::parse(R"([{"url":"x"}])"), EstablishmentConfig{ServerConfig{"x"}, FeatureFlags{}}},
      {json::parse(R"([["x"],[false,false]])"),
       EstablishmentConfig{ServerConfig{"x"}, FeatureFlags{false, false, true, false}}},
      {json::parse(R"({"server":[null],"features":[]})"), EstablishmentConfig{}},
      {json::parse(R"({"server":{"url":""}})"), EstablishmentConfig{ServerConfig{""}, FeatureFlags{}}},
  };
  // For example, [["x"],[false,false]] reads as url x with chat and notifications off, while
  // videoconference keeps its default true and matrix its default false.
  for (const auto& [value, expected] : accepted) {
    auto read = read_establishment_config_argument(value);
    ASSERT_TRUE(read.has_value()) << value << "\n" << read.error();
    EXPECT_EQ(*read, expected) << value;
  }
  // An empty array, and a server array without its one element, are refused with the expected
  // element count, even though an object may omit url. A null or a string in place of a struct, a
  // non-string url and a quoted boolean are refused too.
  const std::vector<std::pair<json, std::string>> refused = {
      {json::object(), "missing field `server`"},
      {json::parse(R"({"features":{}})"), "missing field `server`"},
      {json::array(), "struct EstablishmentConfig with 2 elements"},
      {json::parse("[[]]"), "struct ServerConfig with 1 element"},
      {json::parse(R"({"server":null})"), "expected struct ServerConfig"},
      {json::parse(R"({"server":"https://a.fr"})"), "expected struct ServerConfig"},
      {json::parse(R"({"server":{"url":123}})"), "invalid type: integer `123`"},
      {json::parse(R"({"server":{"url":["x"]}})"), "invalid type"},
      {json::parse(R"({"server":{},"features":null})"), "expected struct FeatureFlags"},
      {json::parse(R"({"server":{},"features":{"chat":"true"}})"), "expected a boolean"},
      {json::parse(R"({"server":{},"features":[true,true,true,true,true]})"), "struct FeatureFlags"},
      {json::parse(R"([{},{},{}])"), "struct EstablishmentConfig"},
      {json::parse(R"([["x","y"]])"), "struct ServerConfig"},
  };
  for (const auto& [value, fragment] : refused) {
    auto read = read_establishment_config_argument(value);
    ASSERT_FALSE(read.has_value()) << value;
    EXPECT_NE(read.error().find(fragment), std::string::npos) << value << "\n" << read.error();
  }
}

// Saves run while another thread reads in a loop: every read must give one of
// the saved records, never the defaults of an empty or half-written file.
TEST_F(ConfigFolder, ConcurrencyReadersNeverSeeAPartialFile) {
  // Two records that differ from each other and from the defaults, so a reader falling back to the
  // defaults on a half-written file counts as a bad read.
  const UserPreferences first = with([](auto& p) {
    p.notifications.grades = true;
    p.quiet_hours = {true, "21:30", "06:45"};
    p.poll_interval_secs = 300;
  });
  const UserPreferences second = with([](auto& p) {
    p.notifications.messages = false;
    p.launch_at_startup = false;
    p.poll_interval_secs = 45;
  });
  const EstablishmentConfig config_a{ServerConfig{"https://a.example.fr"}, FeatureFlags{}};
  const EstablishmentConfig config_b{ServerConfig{std::nullopt}, FeatureFlags{false, false, false, true}};
  // Both files exist before the reader starts, so even its first read must see a saved record.
  ASSERT_TRUE(write_preferences(first, folders_).has_value());
  ASSERT_TRUE(write_establishment_config(config_a, folders_).has_value());

  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0}, reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      auto preferences = load_preferences(folders_);
      // A failed load, or any record other than the two saved ones, counts as a bad read.
      if (!preferences || (*preferences != first && *preferences != second)) ++bad_reads;
      auto config = load_establishment_config(folders_);
      if (!config || (*config != config_a && *config != config_b)) ++bad_reads;
      ++reads;
    }
  });
  // 150 rounds alternate the records. Round 0 writes second and config_b, so the very first save
  // already changes what is on disk.
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(write_preferences(i % 2 ? first : second, folders_).has_value());
    ASSERT_TRUE(write_establishment_config(i % 2 ? config_a : config_b, folders_).has_value());
  }
  while (reads.load() < 50) std::this_thread::yield();
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads.load(), 0);
  // After all the saves only the two files remain, so no temporary file outlives a save.
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"preferences.json", "velmora-desktop.yaml"}));
}

}  // namespace
}  // namespace velmora
