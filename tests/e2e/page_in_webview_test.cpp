// What the page draws in the program's real web view, which differs from Chromium:
// the platform's logo after a missing candidate, colours that are not colours, and
// the typed password.

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "dbus_support.hpp"
#include "fake_platform.hpp"
#include "webdriver.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using velmora::fake::Request;
using velmora::fake::Response;
using velmora::testing::WebDriver;

std::string source_file(const std::string& path) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/" + path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageInWebView, SetupShowsThePlatformsPngLogoRefusesAColourThatLoadsAndSignInKeepsThePassword) {
  velmora::fake::FakePlatform platform;
  // The skin has no dashboard logo, only its plain PNG one.
  const std::string png = source_file("tests/fixture_page/pelmo/icon.png");
  ASSERT_FALSE(png.empty());
  platform.route("GET", "/assets/themes/{skin}/img/illustrations/logo.png", [png](const Request&) {
    return Response{200, {{"Content-Type", "image/png"}}, png};
  });
  platform.start();
  // A skin of the test's own, with a platform colour that would make the web view fetch an address.
  platform.script("GET", "/skin", {.status = 200, .body = R"({"skin":"test-skin"})"});
  platform.script("GET", "/assets/themes/{skin}/dashboard.json",
                  {.status = 200,
                   .body = json{{"skin", "test-skin"},
                                {"primaryColor", "url(" + platform.url() + "/beacon.png)"},
                                {"secondaryColor", "burlywood"}}
                               .dump()});

  WebDriver driver;
  driver.launch();
  driver.click("//button[contains(@class, 'platform-toggle')]");
  driver.click("//li[@role='option'][contains(., 'Autre — saisir une adresse')]");
  driver.type("//label[contains(@class, 'pelmo-host-field')]//input", platform.url());

  // The PNG is drawn, not only loaded, after the dashboard logo failed.
  driver.find("//img[contains(@class, 'brand-logo')][contains(@src, '/img/illustrations/logo.png')]");
  const auto drawn = [&] {
    return driver.script(
        "const img = document.querySelector('.brand-logo');"
        "const box = img.getBoundingClientRect();"
        "return img.complete && img.naturalWidth > 0 ? [box.width, box.height] : null;");
  };
  json size;
  (void)velmora::testing::wait_until([&] { return !(size = drawn()).is_null(); }, "the logo to be drawn");
  ASSERT_TRUE(size.is_array()) << size;
  EXPECT_GT(size[0].get<double>(), 0) << size;
  EXPECT_GT(size[1].get<double>(), 0) << size;
  EXPECT_FALSE(platform.requests_to("/assets/themes/test-skin/img/illustrations/logo-dashboard.png").empty());

  // The theme was applied (its plain colour is), without the colour that loads.
  driver.find("//html[contains(@style, 'burlywood')]");
  EXPECT_EQ(driver.script("return document.documentElement.style.getPropertyValue('--primary');"), "");
  EXPECT_EQ(
      driver.script("return getComputedStyle(document.evaluate(\"//button[normalize-space()='Continuer']\","
                    " document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue)"
                    ".backgroundImage;"),
      "none");
  driver.screenshot("setup-preview");
  EXPECT_TRUE(platform.requests_to("/beacon.png").empty());

  // Sign-in: the typed password stays in the field, out of every attribute.
  driver.click("//button[normalize-space()='Continuer']");
  driver.type("//input[@type='password']", "motdepasse-secret");
  EXPECT_EQ(driver.script("return document.querySelector('input[type=password]').value;"),
            "motdepasse-secret");
  EXPECT_EQ(driver.script("return [...document.querySelectorAll('form, form *')].flatMap((e) =>"
                          " [...e.attributes].map((a) => a.value)).filter((v) => v.includes('secret'));"),
            json::array());
}

}  // namespace
