// The command bridge through the program's real window: every command invoked
// from the page against the fake platform, and the calls the bridge refuses.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "desktop_peers.hpp"
#include "fake_platform.hpp"
#include "webdriver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using velmora::testing::Answer;
using velmora::testing::WebDriver;

// The tests expect the fake platform to accept this email with this password, and to answer a
// different password such as "faux" with "Identifiants invalides".
const std::string kEmail = "jeanne.martin@example.fr";
const std::string kPassword = "motdepasse";

// GLib's user config directory holds the program's own subdirectory, and the tests read the files
// the program writes there.
fs::path config_file(const char* name) {
  return fs::path(g_get_user_config_dir()) / "velmora-desktop" / name;
}

// When the file does not exist, nothing is inserted and the result is empty. A test can therefore
// compare a file before and after even if it was never written.
std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Addresses are opened asynchronously, so this polls the record until it holds at least count
// lines. A timeout is reported without aborting the test. The record is then read again, so the
// caller sees every line, including any beyond count.
std::vector<std::string> wait_for_lines(const fs::path& record, std::size_t count) {
  EXPECT_TRUE(
      velmora::testing::wait_until([&] { return velmora::testing::read_lines(record).size() >= count; },
                                   std::to_string(count) + " addresses opened"));
  return velmora::testing::read_lines(record);
}

// A refused command answers ok false with its error text as the value. The value is streamed on
// failure, so an unexpected success shows what came back.
void expect_refused(const Answer& answer, const std::string& text) {
  EXPECT_FALSE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, text);
}

// Each test gets its own fake platform, a freshly launched window and a record of opened
// addresses.
class CommandBridge : public ::testing::Test {
 protected:
  // The handler is installed and the platform started before launch, so the program starts with
  // both already in place.
  void SetUp() override {
    record = velmora::testing::install_recording_handler();
    platform.start();
    driver.launch();
  }

  velmora::fake::FakePlatform platform;
  WebDriver driver;
  fs::path record;
};

TEST_F(CommandBridge, SessionCommandsAnswerTheirShapesAndLoginErrorsReachThePageUnchanged) {
  // With no session, current_session answers null rather than an error, while get_dashboard and
  // logout are refused with the same message.
  EXPECT_EQ(driver.invoke("current_session").value, json(nullptr));
  expect_refused(driver.invoke("get_dashboard"), "Aucune session active");
  expect_refused(driver.invoke("logout"), "Aucune session active");
  // Restoring when there is nothing to restore still succeeds and answers null.
  Answer restored = driver.invoke("restore_session");
  EXPECT_TRUE(restored.ok);
  EXPECT_EQ(restored.value, json(nullptr));

  expect_refused(
      driver.invoke("login", {{"serverUrl", platform.url()}, {"email", kEmail}, {"password", "faux"}}),
      "Identifiants invalides");
  // The refusing port gives an address whose connections fail. Only the prefix is checked, since
  // the rest of the message comes from the network layer.
  const velmora::fake::RefusingPort refusing;
  Answer unreachable =
      driver.invoke("login", {{"serverUrl", refusing.url()}, {"email", kEmail}, {"password", kPassword}});
  EXPECT_FALSE(unreachable.ok);
  EXPECT_TRUE(unreachable.value.get<std::string>().starts_with("Erreur réseau: ")) << unreachable.value;
  // A text that does not parse as a URL fails under the configuration prefix, not the network one.
  Answer unparsable =
      driver.invoke("login", {{"serverUrl", "pas une adresse"}, {"email", kEmail}, {"password", kPassword}});
  EXPECT_FALSE(unparsable.ok);
  EXPECT_TRUE(
      unparsable.value.get<std::string>().starts_with("Configuration invalide: URL du serveur invalide: "))
      << unparsable.value;

  // The session value carries the server address and the user record, and current_session then
  // returns the very same object.
  Answer signed_in =
      driver.invoke("login", {{"serverUrl", platform.url()}, {"email", kEmail}, {"password", kPassword}});
  ASSERT_TRUE(signed_in.ok) << signed_in.value;
  EXPECT_EQ(signed_in.value["server_url"], platform.url());
  EXPECT_EQ(signed_in.value["user"]["userId"], "8f2c1e04-5b7a-4d0e-9a51-3c6b2d7e9f10");
  EXPECT_EQ(signed_in.value["user"]["firstName"], "Jeanne");
  EXPECT_EQ(driver.invoke("current_session").value, signed_in.value);

  Answer dashboard = driver.invoke("get_dashboard");
  ASSERT_TRUE(dashboard.ok) << dashboard.value;
  // Counting the items checks that the dashboard has exactly these four members and nothing more.
  std::vector<std::string> keys;
  for (const auto& [key, value] : dashboard.value.items()) keys.push_back(key);
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_TRUE(dashboard.value["next_course"].is_object());
  EXPECT_FALSE(dashboard.value["homework"].empty());
  EXPECT_EQ(dashboard.value["notifications"].size(), 3u);
  EXPECT_EQ(dashboard.value["chat_rooms"].size(), 2u);

  Answer theme = driver.invoke("get_pelmo_theme", {{"serverUrl", platform.url()}});
  ASSERT_TRUE(theme.ok);
  EXPECT_EQ(theme.value, (json{{"skin", "bleu-academie"},
                               {"headerColor", "#1d3c6e"},
                               {"siderColor", "#f2f5fa"},
                               {"primaryColor", "#2a6ebb"},
                               {"secondaryColor", "#f39200"}}));
  // A theme fetched from an unreachable server is not an error: the call succeeds with a null
  // skin.
  Answer no_theme = driver.invoke("get_pelmo_theme", {{"serverUrl", refusing.url()}});
  ASSERT_TRUE(no_theme.ok);
  EXPECT_EQ(no_theme.value["skin"], json(nullptr));

  // The session's address opens unchanged; the call's is built from it.
  EXPECT_EQ(driver.invoke("open_pelmo_in_browser").value, json(nullptr));
  // The room id holds a space, a slash and a two-byte character, so the expected address shows
  // each one percent-encoded: space as %20, slash as %2F, and é as its UTF-8 bytes %C3%A9.
  EXPECT_EQ(driver.invoke("open_call_in_browser", {{"roomId", "room 3b/é"}}).value, json(nullptr));
  auto opened = wait_for_lines(record, 2);
  // The two addresses are opened asynchronously and may be recorded in either order, so both lists
  // are compared sorted.
  std::ranges::sort(opened);
  EXPECT_EQ(opened,
            (std::vector<std::string>{platform.url(), platform.url() + "/chat?call=room%203b%2F%C3%A9"}));
  // Dismissing when no call is ringing still answers null.
  EXPECT_EQ(driver.invoke("dismiss_incoming_call").value, json(nullptr));

  Answer signed_out = driver.invoke("logout");
  EXPECT_TRUE(signed_out.ok);
  EXPECT_EQ(signed_out.value, json(nullptr));
  EXPECT_EQ(driver.invoke("current_session").value, json(nullptr));
  // Signed out: no call opens, whatever the establishment file says. A call opened
  // after signing in again is recorded after anything the refused one would have opened.
  EXPECT_TRUE(driver.invoke("open_call_in_browser", {{"roomId", "room-3b"}}).ok);
  ASSERT_TRUE(
      driver.invoke("login", {{"serverUrl", platform.url()}, {"email", kEmail}, {"password", kPassword}}).ok);
  EXPECT_TRUE(driver.invoke("open_call_in_browser", {{"roomId", "apres"}}).ok);
  // Had the signed-out call written a line, the record would reach three lines with room-3b last,
  // and the check on the last line would fail.
  auto later = wait_for_lines(record, 3);
  ASSERT_EQ(later.size(), 3u);
  EXPECT_EQ(later.back(), platform.url() + "/chat?call=apres");
}

TEST_F(CommandBridge, ConfigurationCommandsReadAndWriteTheFiles) {
  Answer preferences = driver.invoke("get_preferences");
  ASSERT_TRUE(preferences.ok);
  // The values the program reports before any preferences have been saved.
  const json defaults = {{"notifications",
                          {{"messages", true},
                           {"homework", true},
                           {"schedule", true},
                           {"grades", false},
                           {"announcements", true},
                           {"videoconference", true}}},
                         {"quiet_hours", {{"enabled", false}, {"start", "22:00"}, {"end", "07:00"}}},
                         {"poll_interval_secs", 120},
                         {"launch_at_startup", true}};
  EXPECT_EQ(preferences.value, defaults);

  json changed = defaults;
  changed["poll_interval_secs"] = 45;
  changed["quiet_hours"]["enabled"] = true;
  EXPECT_EQ(driver.invoke("save_preferences", {{"preferences", changed}}).value, json(nullptr));
  EXPECT_EQ(driver.invoke("get_preferences").value, changed);
  // The file on disk holds exactly the saved object as JSON.
  EXPECT_EQ(json::parse(file_text(config_file("preferences.json"))), changed);
  // An empty object is the defaults.
  EXPECT_TRUE(driver.invoke("save_preferences", {{"preferences", json::object()}}).ok);
  // Saving an empty object resets every member, including the two changed above; it does not merge
  // with the previous save.
  EXPECT_EQ(driver.invoke("get_preferences").value, defaults);

  Answer config = driver.invoke("get_establishment_config");
  ASSERT_TRUE(config.ok);
  // With no establishment file written, the server address is null and the feature flags take
  // these values.
  const json no_server = {
      {"server", {{"url", nullptr}}},
      {"features", {{"chat", true}, {"notifications", true}, {"videoconference", true}, {"matrix", false}}}};
  EXPECT_EQ(config.value, no_server);
  json chosen = no_server;
  chosen["server"]["url"] = platform.url();
  // Only the server is given, yet reading back yields the full object, with the features filled in
  // as before.
  EXPECT_EQ(
      driver.invoke("save_establishment_config", {{"config", {{"server", {{"url", platform.url()}}}}}}).value,
      json(nullptr));
  EXPECT_EQ(driver.invoke("get_establishment_config").value, chosen);

  // Signed out, the platform's home is the establishment file's address.
  EXPECT_TRUE(driver.invoke("open_pelmo_in_browser").ok);
  EXPECT_EQ(wait_for_lines(record, 1), std::vector<std::string>{platform.url()});
}

TEST_F(CommandBridge, RefusedCallsRunNothing) {
  // Taken before the refused calls, so the end of the test can show the file untouched.
  const std::string preferences_before = file_text(config_file("preferences.json"));
  // Unknown names, a letter's case and a hyphen for an underscore.
  for (const std::string name : {"open_pelmo_home", "Login", "get-dashboard", "GET_PREFERENCES", "login "}) {
    expect_refused(driver.invoke(name), "command " + name + " not found");
  }
  // Missing or ill-typed arguments are refused before the body runs.
  const auto login_requests = platform.requests_to("/auth/login").size();
  expect_refused(driver.invoke("login", {{"serverUrl", platform.url()}, {"email", kEmail}}),
                 "invalid args `password` for command `login`: missing");
  expect_refused(driver.invoke("login", {{"serverUrl", 8003}, {"email", kEmail}, {"password", kPassword}}),
                 "invalid args `serverUrl` for command `login`: expected a string");
  EXPECT_EQ(platform.requests_to("/auth/login").size(), login_requests);
  // Argument keys are camelCase, so room_id does not supply roomId.
  expect_refused(driver.invoke("open_call_in_browser", {{"room_id", "room-3b"}}),
                 "invalid args `roomId` for command `open_call_in_browser`: missing");
  expect_refused(driver.invoke("get_pelmo_theme", {{"serverUrl", json::array()}}),
                 "invalid args `serverUrl` for command `get_pelmo_theme`: expected a string");

  // Only the prefix is checked, because the rest describes why the value did not deserialize.
  Answer bad_preferences = driver.invoke("save_preferences", {{"preferences", "tout"}});
  EXPECT_FALSE(bad_preferences.ok);
  EXPECT_TRUE(bad_preferences.value.get<std::string>().starts_with(
      "invalid args `preferences` for command `save_preferences`"))
      << bad_preferences.value;
  // Features may be left out, as the earlier save showed, but a config without a server is
  // refused.
  Answer no_server = driver.invoke("save_establishment_config", {{"config", {{"features", json::object()}}}});
  EXPECT_FALSE(no_server.ok);
  EXPECT_TRUE(no_server.value.get<std::string>().starts_with(
      "invalid args `config` for command `save_establishment_config`"))
      << no_server.value;
  EXPECT_FALSE(driver.invoke("save_preferences").ok);
  EXPECT_EQ(file_text(config_file("preferences.json")), preferences_before);
  // The refused establishment save created no file.
  EXPECT_FALSE(fs::exists(config_file("velmora-desktop.yaml")));
  // Keys a command does not take are ignored.
  EXPECT_EQ(driver.invoke("current_session", {{"extra", 1}}).value, json(nullptr));
}

}  // namespace
