// The page by keyboard and screen reader in the real web view: the names it gives
// assistive technology, keys where WebKit makes a scrollable box a tab stop, and the
// focus when one screen replaces another.

#include <filesystem>
#include <fstream>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>

#include "dbus_support.hpp"
#include "fake_platform.hpp"
#include "webdriver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::testing::WebDriver;

// WebDriver key codes.
const std::string kTab = "\uE004";
const std::string kEnd = "\uE010";
const std::string kArrowDown = "\uE015";
const std::string kEnter = "\uE007";

const std::string kToggle = "//button[contains(@class, 'platform-toggle')]";
const std::string kFilter = "//input[contains(@class, 'platform-filter')]";

std::string repeated(const std::string& key, int times) {
  std::string keys;
  for (int i = 0; i < times; ++i) keys += key;
  return keys;
}

// The active row lies wholly inside the list's visible box.
bool active_row_in_sight(WebDriver& driver) {
  return driver.script(R"JS(
    const list = document.querySelector(".platform-list").getBoundingClientRect();
    const row = document.querySelector(".platform-option.is-active").getBoundingClientRect();
    return row.top >= list.top && row.bottom <= list.bottom;
  )JS") == true;
}

// A configured platform: the program starts on the sign-in screen.
void configure_platform(const velmora::fake::FakePlatform& platform) {
  const fs::path config = fs::path(g_get_user_config_dir()) / "velmora-desktop";
  fs::create_directories(config);
  std::ofstream(config / "velmora-desktop.yaml") << "server:\n  url: " << platform.url() << "\n";
}

// The element that has the focus, as "tag name": its label, its accessible name or its text.
std::string focused(WebDriver& driver) {
  return driver
      .script(R"JS(
        const e = document.activeElement;
        const name = e.getAttribute("aria-label") ?? (e.labels?.[0] ?? e).textContent;
        return e.tagName.toLowerCase() + " " + name.trim();
      )JS")
      .get<std::string>();
}

std::string active_row(const std::string& name) {
  return "//li[contains(@class, 'is-active')][.//span[@class='platform-option-name'][.='" + name + "']]";
}

TEST(Keyboard, ThePickerKeepsItsActiveRowInSightAndTabLeavesTheOpenPanelForTheForm) {
  WebDriver driver;
  driver.launch();
  driver.find("//p[contains(., 'Choisissez')]");

  driver.keys(kToggle, kArrowDown);
  // The filter takes the focus on the next frame. Until then the toggle holds it, and the driver
  // blurs the focused element before it sends keys elsewhere: that would close the panel.
  ASSERT_TRUE(velmora::testing::wait_until(
      [&] {
        return driver.script("return document.activeElement.classList.contains('platform-filter');") == true;
      },
      "the filter to take the focus"));
  driver.keys(kFilter, repeated(kArrowDown, 15));
  driver.find(active_row("e-lyco (Pays de la Loire)"));
  EXPECT_TRUE(active_row_in_sight(driver));
  driver.keys(kFilter, kEnd);
  driver.find(active_row("Autre — saisir une adresse"));
  EXPECT_TRUE(active_row_in_sight(driver));

  // Past the list, straight to the form's button; the panel closes behind.
  driver.keys(kFilter, kTab);
  EXPECT_EQ(driver.script("return document.activeElement.textContent;"), "Continuer");
  EXPECT_TRUE(driver.gone("//div[contains(@class, 'platform-panel')]"));
  EXPECT_EQ(driver.script("return document.querySelector('.platform-toggle').getAttribute('aria-expanded');"),
            "false");
}

TEST(Keyboard, EachNewScreenTakesTheFocusAndTabGoesOnInsideIt) {
  velmora::fake::FakePlatform platform;
  platform.start();
  configure_platform(platform);
  WebDriver driver;
  driver.launch();
  auto focus_on = [&](const std::string& element) {
    auto result =
        velmora::testing::wait_until([&] { return focused(driver) == element; }, "the focus on " + element);
    if (!result) result << "; it is on \"" << focused(driver) << "\"";
    return result;
  };

  driver.step("Sign-in starts in its first field; Enter in the password signs in.");
  ASSERT_TRUE(focus_on("input Identifiant"));
  driver.press("jeanne.martin@example.fr" + kTab + "motdepasse" + kEnter);

  // After each press, the new screen's heading; Tab goes on to the screen's next control.
  const struct {
    const char* step;
    std::string heading, next, press;
  } screens[] = {
      {"The dashboard, signed in; Enter on the gear.", "Jeanne", "Paramètres", kEnter},
      {"The settings; Enter on \"Fermer\".", "Paramètres", "Fermer", kEnter},
      {"The dashboard again.", "Jeanne", "Paramètres", ""},
  };
  for (const auto& screen : screens) {
    driver.step(screen.step);
    ASSERT_TRUE(focus_on("h1 " + screen.heading));
    driver.press(kTab);
    ASSERT_TRUE(focus_on("button " + screen.next));
    if (!screen.press.empty()) driver.press(screen.press);
  }
}

TEST(ScreenReader, IconButtonsAreNamedByTheirTooltips) {
  velmora::fake::FakePlatform platform;
  platform.start();
  configure_platform(platform);

  WebDriver driver;
  driver.launch();
  driver.type("//input[@autocomplete='username']", "jeanne.martin@example.fr");
  driver.type("//input[@type='password']", "motdepasse");
  driver.click("//button[normalize-space()='Se connecter']");
  driver.find("//h1[contains(., 'Jeanne')]");

  EXPECT_EQ(driver.accessible_name("//button[@title='Paramètres']"), "Paramètres");
  EXPECT_EQ(driver.accessible_name("//button[@title='Déconnexion']"), "Déconnexion");
  driver.click("//button[@title='Paramètres']");
  EXPECT_EQ(driver.accessible_name("//button[@title='Fermer']"), "Fermer");
}

}  // namespace
