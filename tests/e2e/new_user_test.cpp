// The program as a new user meets it, through its real window, with a tray host,
// a notification server and a browser of the test's own on the session.

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "dbus_support.hpp"
#include "desktop_peers.hpp"
#include "fake_platform.hpp"
#include "webdriver.hpp"

// Passed to posix_spawn, so the second launch runs with the test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using velmora::testing::pump_until;
using velmora::testing::WebDriver;

const std::string kEmail = "jeanne.martin@example.fr";

// Clicks the tray menu item with this label, as a tray host does.
void click_menu_item(velmora::testing::TrayHost& host, const std::string& service, const std::string& label) {
  // Parent 0, depth -1 and an empty property list ask for the whole menu. The items are read from
  // the reply before it is released.
  GVariant* layout = host.call_item(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr);
  auto items = velmora::testing::menu_layout(layout);
  g_variant_unref(layout);
  auto item = std::ranges::find(items, label, &velmora::testing::MenuItem::label);
  ASSERT_NE(item, items.end()) << label;
  // A click event is sent for the item's id, with int32 0 as its data and 0 as its timestamp.
  GVariant* reply = host.call_item(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                   g_variant_new("(isvu)", item->id, "clicked", g_variant_new_int32(0), 0u));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
}

// A later launch of the program, as a user starting it again; its exit status.
int launch_again() {
  const std::string path = WebDriver::binary().string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The answer value is compared with JSON true, so anything other than true counts as hidden.
bool visible(WebDriver& driver) { return driver.invoke("window.is_visible").value == true; }

TEST(NewUser, SetsUpSignsInUsesTheTrayAndIsRestoredAfterARestart) {
  velmora::testing::TrayHost host;
  velmora::testing::NotificationServer notifications({"body"});
  const fs::path browser = velmora::testing::install_recording_handler();
  velmora::fake::FakePlatform platform;
  platform.start();
  // A short poll interval, so a poll comes round while the test runs.
  const fs::path config = fs::path(g_get_user_config_dir()) / "velmora-desktop";
  fs::create_directories(config);
  // Only the poll interval is given here.
  std::ofstream(config / "preferences.json") << R"({"poll_interval_secs": 30})";

  WebDriver driver;
  driver.step("Launch: the window opens and its tray icon registers.");
  driver.launch();
  ASSERT_TRUE(pump_until([&] { return !host.registered.empty(); }));
  // The most recent registration is taken as the program's tray item.
  const std::string service = host.registered.back();
  EXPECT_EQ(host.tooltip(service), "Velmora Desktop");

  driver.step("First start: the setup screen; the development entry leads to sign-in.");
  driver.find("//p[contains(., 'Choisissez')]");
  driver.click("//button[contains(@class, 'platform-toggle')]");
  driver.click("//li[@role='option'][contains(., 'Développement — instance locale')]");
  driver.click("//button[normalize-space()='Continuer']");
  EXPECT_EQ(driver.text("//p[contains(@class, 'server-line')]"), "127.0.0.1:8003 modifier");

  driver.step("The fake platform listens elsewhere: its address is typed instead.");
  driver.click("//button[normalize-space()='modifier']");
  driver.click("//button[contains(@class, 'platform-toggle')]");
  driver.click("//li[@role='option'][contains(., 'Autre — saisir une adresse')]");
  driver.type("//label[contains(@class, 'pelmo-host-field')]//input", platform.url());
  driver.click("//button[normalize-space()='Continuer']");
  driver.find("//p[contains(@class, 'server-line')][contains(., '" + platform.url().substr(7) + "')]");

  driver.type("//input[@autocomplete='username']", kEmail);
  driver.type("//input[@type='password']", "mauvais");
  driver.click("//button[normalize-space()='Se connecter']");
  EXPECT_EQ(driver.text("//p[@class='error']"), "Identifiants invalides");

  driver.type("//input[@type='password']", "motdepasse");
  driver.click("//button[normalize-space()='Se connecter']");
  driver.find("//h1[contains(., 'Jeanne')]");
  driver.find("//p[contains(., 'Exercices 12 à 15 page 87')]");
  driver.find("//*[contains(., '3e B - Vie de classe')]");
  driver.find("//p[contains(., 'réunion parents-professeurs')]");
  // From now on the page hears every poll.
  ASSERT_TRUE(driver.invoke("event.listen", {{"event", "dashboard-updated"}}).ok);
  driver.screenshot("dashboard");

  driver.step("Settings: quiet hours on, saved, still on after the page reloads.");
  driver.click("//button[@title='Paramètres']");
  driver.click("//section[.//h2[.='Mode silencieux']]//input[@type='checkbox']");
  driver.click("//button[normalize-space()='Enregistrer']");
  driver.find("//p[contains(., 'Préférences enregistrées.')]");
  driver.reload();
  driver.find("//h1[contains(., 'Jeanne')]");
  driver.click("//button[@title='Paramètres']");
  EXPECT_EQ(driver.invoke("get_preferences").value["quiet_hours"]["enabled"], true);
  // The screen shows the saved switch once it has read the preferences.
  EXPECT_TRUE(
      pump_until([&] {
        return driver.script(
                   "return document.evaluate(\"//section[.//h2[.='Mode silencieux']]//input\", document,"
                   " null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.checked;") == true;
      }));
  // Quiet hours are switched back off before the later steps run.
  driver.click("//section[.//h2[.='Mode silencieux']]//input[@type='checkbox']");
  driver.click("//button[normalize-space()='Enregistrer']");
  driver.find("//p[contains(., 'Préférences enregistrées.')]");
  // Registered again after the reload, so the later wait for dashboard-updated sees polls heard by
  // this page.
  ASSERT_TRUE(driver.invoke("event.listen", {{"event", "dashboard-updated"}}).ok);
  driver.click("//button[@title='Fermer']");

  driver.step("Closing hides the window; a second launch brings it back and ends.");
  // Closing hides the window; the second launch exits with 0 and makes the first instance's window
  // visible again.
  ASSERT_TRUE(driver.invoke("window.close").ok);
  ASSERT_TRUE(pump_until([&] { return !visible(driver); }));
  EXPECT_EQ(launch_again(), 0);
  ASSERT_TRUE(pump_until([&] { return visible(driver); }));

  driver.step("The tray's \"Paramètres\" opens the settings.");
  click_menu_item(host, service, "Paramètres");
  driver.find("//h1[.='Paramètres']");
  click_menu_item(host, service, "Tableau de bord");
  driver.find("//h1[contains(., 'Jeanne')]");

  driver.step("A call on the chat WebSocket rings; \"Rejoindre\" opens it in the browser.");
  const json call = {
      {"event", "call-started"}, {"roomId", "room-3b"}, {"startedBy", "u-12"}, {"voiceOnly", false}};
  // A frame is pushed only once the program has requested /chat/ws. It is pushed again on each
  // round, with up to a second spent looking for the banner each time, until the banner shows.
  ASSERT_TRUE(pump_until([&] {
    if (!platform.requests_to("/chat/ws").empty()) platform.push_chat_frame(call.dump());
    return driver.find("//div[contains(@class, 'call-banner')]", 1s).has_value();
  }));
  EXPECT_EQ(driver.text("//span[contains(@class, 'call-banner__label')]"),
            "🎥 Appel vidéo entrant — Classe de 3e B");
  // While the call rings, the tray title changes; after joining, the tooltip is back to the
  // program's name.
  ASSERT_TRUE(pump_until([&] { return host.string_property(service, "Title") == "📞"; }));
  driver.click("//button[normalize-space()='Rejoindre']");
  ASSERT_TRUE(pump_until([&] { return !velmora::testing::read_lines(browser).empty(); }));
  EXPECT_EQ(velmora::testing::read_lines(browser).front(), platform.url() + "/chat?call=room-3b");
  EXPECT_TRUE(driver.gone("//div[contains(@class, 'call-banner')]"));
  ASSERT_TRUE(pump_until([&] { return host.tooltip(service) == "Velmora Desktop"; }));

  driver.step("The first poll with a session only records; new homework after it is announced.");
  // The first poll with a session only records, so the homework is published after a
  // dashboard-updated event has been seen; otherwise it would not be announced.
  ASSERT_TRUE(pump_until([&] {
    auto events = driver.events();
    return std::ranges::find(events, "dashboard-updated") != events.end();
  }));
  platform.publish_homework({9001, 2, "PHYSIQUE", "Compte rendu du TP"});
  // Searches every notification received for the homework one, and answers an empty body while
  // there is none.
  auto homework_notice = [&] {
    for (const auto& n : notifications.received())
      if (n.summary == "📚 Nouveau devoir") return n.body;
    return std::string();
  };
  ASSERT_TRUE(pump_until([&] { return !homework_notice().empty(); }));
  EXPECT_EQ(homework_notice(), "PHYSIQUE — Compte rendu du TP");

  driver.step("\"Quitter\" ends the program with 0.");
  click_menu_item(host, service, "Quitter");
  EXPECT_EQ(driver.exit_code(), 0);
  // The program has already exited, so ending the WebDriver session may throw.
  try {
    driver.end_session();
  } catch (const std::exception&) {
    // The program is gone already.
  }

  driver.step("A restart restores the session from the keyring: straight to the dashboard.");
  driver.launch();
  driver.find("//h1[contains(., 'Jeanne')]");
  // A zero wait checks at once: with no password field, the sign-in screen was skipped.
  EXPECT_FALSE(driver.find("//input[@type='password']", 0ms));
}

}  // namespace
