// The platform picker under the pointer in the real web view: a press inside the open
// panel that lands on no control leaves it open, focus moving on to the form closes it.

#include <string>

#include <gtest/gtest.h>

#include "webdriver.hpp"

namespace {

using velmora::testing::WebDriver;

const std::string kTab = "\uE004";
const std::string kFilter = "//input[contains(@class, 'platform-filter')]";

bool filter_focused(WebDriver& driver) {
  return driver.script("return document.activeElement.classList.contains('platform-filter');") == true;
}

bool panel_open(WebDriver& driver) {
  return driver.script(R"JS(
    return document.querySelector(".platform-panel") !== null &&
        document.querySelector(".platform-toggle").getAttribute("aria-expanded") === "true";
  )JS") == true;
}

// Each script gives the point to press and the class of the element the web view finds there.
struct Spot {
  const char* name;
  const char* point;
};

const Spot kSpots[] = {
    {"the panel's padding, above the filter field", R"JS(
      const panel = document.querySelector(".platform-panel").getBoundingClientRect();
      const filter = document.querySelector(".platform-filter").getBoundingClientRect();
      return [Math.round(filter.left + filter.width / 2), Math.floor((panel.top + filter.top) / 2)];
    )JS"},
    {"the space between the first two rows", R"JS(
      const [first, second] = document.querySelectorAll(".platform-option");
      const x = first.getBoundingClientRect(), y = second.getBoundingClientRect();
      return [Math.round(x.left + x.width / 2), Math.floor((x.bottom + y.top) / 2)];
    )JS"},
};

TEST(Picker, APressInsideTheOpenPanelKeepsItOpenAndFocusMovingOnClosesIt) {
  WebDriver driver;
  driver.launch();
  driver.click("//button[contains(@class, 'platform-toggle')]");
  ASSERT_TRUE(
      velmora::testing::wait_until([&] { return filter_focused(driver); }, "the filter to take the focus"));

  for (const Spot& spot : kSpots) {
    SCOPED_TRACE(spot.name);
    const auto point = driver.script(spot.point);
    // The press lands on the panel or the list themselves, not on a row or the filter field.
    const auto hit = driver.script(
        "const hit = document.elementFromPoint(arguments[0], arguments[1]);"
        "return hit.classList.contains('platform-panel') || hit.classList.contains('platform-list');",
        point);
    ASSERT_EQ(hit, true) << point;
    driver.press_at(point[0].get<int>(), point[1].get<int>());
    EXPECT_TRUE(panel_open(driver));
    EXPECT_TRUE(filter_focused(driver));
  }

  driver.keys(kFilter, kTab);
  EXPECT_EQ(driver.script("return document.activeElement.textContent;"), "Continuer");
  EXPECT_TRUE(driver.gone("//div[contains(@class, 'platform-panel')]"));
}

}  // namespace
