// Answers no platform sends, just under the byte cap, in the program's real web view:
// a message of one 8 MiB word is shown by its start only, and an entry whose kept
// member holds millions of tiny values never reaches the page.

#include <string>

#include <glib.h>
#include <gtest/gtest.h>

#include "fake_platform.hpp"
#include "webdriver.hpp"

namespace {

using nlohmann::json;
using velmora::testing::WebDriver;

constexpr std::size_t kNearTheCap = 8 * 1024 * 1024 - 64 * 1024;
// How much of a fragment the page reads (ui/src/format.ts), and the "…" that says it was cut.
constexpr std::size_t kShownAtMost = 16 * 1024 + 1;

std::string timeline_of(const std::string& entries) {
  return R"({"status":"ok","results":[)" + entries + "]}";
}

TEST(HostileAnswers, ALongMessageShowsItsStartAndTooManyKeptValuesLeaveTheCardEmpty) {
  velmora::fake::FakePlatform platform;
  platform.start();
  const std::string ordinary = R"({"_id":"n1","type":"NEWS","message":"<b>Réunion</b> jeudi"})";
  platform.script("GET", "/timeline/lastNotifications",
                  {.status = 200,
                   .body = timeline_of(R"({"_id":"n0","type":"NEWS","message":")" +
                                       std::string(kNearTheCap, 'S') + "\"}," + ordinary)});

  WebDriver driver;
  driver.launch();
  const auto saved =
      driver.invoke("save_establishment_config", {{"config", {{"server", {{"url", platform.url()}}}}}});
  ASSERT_TRUE(saved.ok) << saved.value;
  const auto account = velmora::fake::FakePlatform::demo_account();
  ASSERT_TRUE(
      driver
          .invoke("login",
                  {{"serverUrl", platform.url()}, {"email", account.email}, {"password", account.password}})
          .ok);
  driver.reload();  // restores the session: the dashboard

  driver.step("A message of one 8 MiB word: its start, marked as cut, then the next message whole.");
  const std::string items = "//section[h2='Notifications récentes']//li";
  driver.find(items + "[2][normalize-space()='Réunion jeudi']");
  const std::string shown = driver.text(items + "[1]");
  EXPECT_LE(g_utf8_strlen(shown.c_str(), -1), static_cast<glong>(kShownAtMost));
  EXPECT_TRUE(shown.starts_with("SSSS")) << shown.substr(0, 40);
  EXPECT_TRUE(shown.ends_with("…")) << shown.substr(shown.size() - 40);

  driver.step("An entry keeping about 2.8 million empty arrays: the answer is refused, the card empty.");
  std::string kept = R"({"_id":"n0","type":"NEWS","extra":[[])";
  while (kept.size() + 3 + ordinary.size() + 64 < kNearTheCap) kept += ",[]";
  kept += "]}," + ordinary;
  platform.clear_scripts();
  platform.script("GET", "/timeline/lastNotifications", {.status = 200, .body = timeline_of(kept)});
  driver.reload();
  driver.find("//section[h2='Notifications récentes']//p[normalize-space()='Aucune notification récente.']");
  // The rest of the dashboard is there.
  driver.find("//section[h2='Messages']//li[contains(., '3e B')]");
}

}  // namespace
