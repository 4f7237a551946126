// Answers no platform sends, just under the byte cap, in the program's real web view:
// every text the dashboard shows is shown by its start only, an entry whose kept member
// holds millions of tiny values never reaches the page, and a description is cut by its
// text, not by the markup around it.

#include <functional>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "fake_platform.hpp"
#include "webdriver.hpp"

namespace {

using nlohmann::json;
using velmora::testing::WebDriver;

// Just under an 8 MiB answer: 8 MiB minus 64 KiB is 8,323,072 bytes, and the 64 KiB of slack
// leaves room for the JSON around a text of this length.
constexpr std::size_t kNearTheCap = 8 * 1024 * 1024 - 64 * 1024;
// The longest text the page shows, "…" included (ui/src/shownText.ts).
constexpr glong kShownAtMost = 16 * 1024;

// The entries are raw JSON text, already joined with commas by the caller.
std::string timeline_of(const std::string& entries) {
  return R"({"status":"ok","results":[)" + entries + "]}";
}

// The establishment address is saved before signing in. An ASSERT inside this void helper returns
// only from the helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
void sign_in(WebDriver& driver, const velmora::fake::FakePlatform& platform) {
  const auto saved =
      driver.invoke("save_establishment_config", {{"config", {{"server", {{"url", platform.url()}}}}}});
  ASSERT_TRUE(saved.ok) << saved.value;
  const auto account = velmora::fake::FakePlatform::demo_account();
  const auto login = driver.invoke(
      "login", {{"serverUrl", platform.url()}, {"email", account.email}, {"password", account.password}});
  ASSERT_TRUE(login.ok) << login.value;
}

TEST(HostileAnswers, ALongMessageShowsItsStartAndTooManyKeptValuesLeaveTheCardEmpty) {
  velmora::fake::FakePlatform platform;
  platform.start();
  // A second, ordinary entry whose markup must be stripped: it should show as the plain words
  // "Réunion jeudi".
  const std::string ordinary = R"({"_id":"n1","type":"NEWS","message":"<b>Réunion</b> jeudi"})";
  platform.script("GET", "/timeline/lastNotifications",
                  {.status = 200,
                   .body = timeline_of(R"({"_id":"n0","type":"NEWS","message":")" +
                                       std::string(kNearTheCap, 'S') + "\"}," + ordinary)});

  WebDriver driver;
  driver.launch();
  ASSERT_NO_FATAL_FAILURE(sign_in(driver, platform));
  driver.reload();  // restores the session: the dashboard

  driver.step("A message of one 8 MiB word: its start, marked as cut, then the next message whole.");
  const std::string items = "//section[h2='Notifications récentes']//li";
  // Finding the second item whole also waits until the list has rendered, before the first item is
  // read.
  driver.find(items + "[2][normalize-space()='Réunion jeudi']");
  const std::string shown = driver.text(items + "[1]");
  // Length is counted in characters because "…" takes three bytes in UTF-8, so a byte count would
  // overstate the shown text.
  EXPECT_LE(g_utf8_strlen(shown.c_str(), -1), kShownAtMost);
  EXPECT_TRUE(shown.starts_with("SSSS")) << shown.substr(0, 40);
  EXPECT_TRUE(shown.ends_with("…")) << shown.substr(shown.size() - 40);

  driver.step("An entry keeping about 2.8 million empty arrays: the answer is refused, the card empty.");
  // Each round adds three bytes. The bound leaves room for the closing "]}," (three bytes), the
  // ordinary entry and 64 bytes of wrapping, so the answer stays just under kNearTheCap: about 8.3
  // million bytes divided by three gives roughly 2.8 million arrays.
  std::string kept = R"({"_id":"n0","type":"NEWS","extra":[[])";
  while (kept.size() + 3 + ordinary.size() + 64 < kNearTheCap) kept += ",[]";
  kept += "]}," + ordinary;
  // Clearing first leaves only the new notifications answer in place.
  platform.clear_scripts();
  platform.script("GET", "/timeline/lastNotifications", {.status = 200, .body = timeline_of(kept)});
  driver.reload();
  // The card is empty until a dashboard arrives: first the rest of this one, then its empty card.
  driver.find("//section[h2='Messages']//li[contains(., '3e B')]");
  driver.find("//section[h2='Notifications récentes']//p[normalize-space()='Aucune notification récente.']");
  // No item at all remains, not even the ordinary entry, so the whole answer was refused rather
  // than only the oversized entry.
  EXPECT_TRUE(driver.gone("//section[h2='Notifications récentes']//li"));
}

// One field the dashboard shows, given a text: the answer that holds it and where it shows.
struct ShownField {
  const char* name;
  const char* method;
  std::string route;
  // Builds the entire JSON body with the given text placed in this one field, while everything
  // else stays ordinary.
  std::function<json(const std::string&)> answer;
  std::string shown;  // XPath of the element that shows it
};

// A one-item homework list. Subject and due date each take the long text in turn while the other
// keeps a plain value.
json homework_of(const std::string& subject, const std::string& due) {
  return json::array({{{"id", 1},
                       {"subject_id", subject},
                       {"due_date", due},
                       {"description", "<p>Exercices 1 à 3</p>"},
                       {"is_published", true}}});
}

std::vector<ShownField> shown_fields() {
  const std::string timetable = "/edt/structures/{structure}/common/courses/{start}/{end}";
  const std::string homework = "/diary/homeworks/own/{first}/{last}/{structure}";
  // The spans are picked by position: the first shows the subject and the second the due date.
  const std::string work = "//section[h2='Devoirs à venir']//div[@class='list-item-main']/span";
  return {
      {"the next course's subject", "POST", timetable,
       [](const std::string& text) { return velmora::fake::course_in_an_hour(text, "B12"); },
       "//div[@class='next-course-subject']"},
      {"the next course's room", "POST", timetable,
       [](const std::string& text) { return velmora::fake::course_in_an_hour("MATHS", text); },
       "//div[@class='next-course']/p"},
      {"a room's name", "GET", "/chat/rooms",
       [](const std::string& text) {
         return json::array({{{"_id", "room-long"}, {"type", "group"}, {"name", text}, {"unread", 2}}});
       },
       "//section[h2='Messages']//span[@class='list-item-title']"},
      {"a homework's subject", "GET", homework,
       [](const std::string& text) { return homework_of(text, "2026-01-06"); }, work + "[1]"},
      {"a homework's due date", "GET", homework,
       [](const std::string& text) { return homework_of("MATHS", text); }, work + "[2]"},
      {"the user's first name", "GET", "/auth/oauth2/userinfo",
       [](const std::string& text) {
         // Only firstName changes, so the rest of the demo user record stays as the platform
         // normally answers it.
         auto user = velmora::fake::FakePlatform::demo_account().user;
         user["firstName"] = text;
         return user;
       },
       "//h1[@class='title']"},
  };
}

TEST(HostileAnswers, EveryTextTheDashboardShowsIsCutAtTheAnswerCap) {
  using velmora::fake::TextShape;
  // Each shape's text begins with its start, which is used both to find the shown element and to
  // check its content.
  const struct {
    const char* name;
    TextShape shape;
    const char* start;  // what the shown text starts with
  } shapes[] = {
      {"one word", TextShape::word, "WWWWWWWW"},
      {"ordinary words", TextShape::words, "devoir de mathematiques pour lundi devoir"},
      {"two-byte characters", TextShape::two_byte, "éééééééé"},
      {"four-byte characters", TextShape::four_byte, "📚📚📚📚📚📚📚📚"},
  };
  // Each shape gets its own platform and window, so nothing carries over from the previous shape.
  for (const auto& shape : shapes) {
    velmora::fake::FakePlatform platform;
    platform.start();
    WebDriver driver;
    driver.launch();
    ASSERT_NO_FATAL_FAILURE(sign_in(driver, platform));
    const std::string text = velmora::fake::long_text(shape.shape, kNearTheCap);
    for (const ShownField& field : shown_fields()) {
      driver.step(std::string(field.name) + " as " + shape.name + ", just under the answer's cap");
      // Only this field's answer is scripted, so each round shows the long text in a single place.
      platform.clear_scripts();
      platform.script(field.method, field.route, {.status = 200, .body = field.answer(text).dump()});
      driver.reload();  // restores the session: the user record, then the dashboard
      // Matching on the shape's start picks the element that shows this round's long text.
      const std::string shown = driver.text(field.shown + "[contains(., '" + shape.start + "')]");
      EXPECT_LE(g_utf8_strlen(shown.c_str(), -1), kShownAtMost + 6);  // the room's line starts "Salle "
      EXPECT_NE(shown.find(shape.start), std::string::npos);
      EXPECT_TRUE(shown.ends_with("…")) << shown.substr(shown.size() - 40);
      // U+FFFD would appear if a cut split a multi-byte UTF-8 sequence, which the two- and
      // four-byte shapes exercise.
      EXPECT_EQ(shown.find("\uFFFD"), std::string::npos) << "a character cut in half";
    }
  }
}

// A description pasted from a word processor: inline styles wrap every word, the editor's
// settings ride along in a conditional comment, and a few hundred characters of text sit in
// hundreds of kilobytes of markup.
std::string word_processor_markup(const std::string& text) {
  // The long style is repeated twice around every word, so the markup dwarfs the few hundred
  // characters of text.
  const std::string style =
      "font-size:11.0pt;line-height:107%;font-family:&quot;Calibri&quot;,sans-serif;"
      "mso-ascii-theme-font:minor-latin;mso-fareast-font-family:Calibri;mso-fareast-theme-font:minor-latin;"
      "mso-hansi-theme-font:minor-latin;mso-bidi-font-family:&quot;Times New Roman&quot;;"
      "mso-bidi-theme-font:minor-bidi;color:#1F3864;mso-themecolor:accent1;mso-themeshade:128;"
      "mso-ansi-language:FR;mso-fareast-language:EN-US;mso-bidi-language:AR-SA";
  std::string settings = "<!--[if gte mso 9]><xml><w:LatentStyles DefLockedState=\"false\">";
  // Entries are added until the settings reach 240 KiB. Each one carries its own index, so no two
  // are alike.
  for (int i = 0; settings.size() < 240 * 1024; ++i)
    settings += "<w:LsdException Locked=\"false\" Priority=\"" + std::to_string(i) +
                "\" SemiHidden=\"true\" UnhideWhenUsed=\"true\" Name=\"toc " + std::to_string(i) + "\"/>";
  std::string out = settings + "</w:LatentStyles></xml><![endif]--><p class=MsoNormal style='margin:0cm'>";
  std::size_t start = 0;
  // The text is split on single spaces. At the last word, find returns npos, which min caps at the
  // size. A space is put back after every word but the last, so the spans' text joined together
  // equals the input. For example, "a b" gives "a " and then "b".
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    out += "<span lang=FR style='" + style + "'><span style='" + style + "'>" +
           text.substr(start, end - start) + (end < text.size() ? " " : "") + "<o:p></o:p></span></span>";
    start = end + 1;
  }
  return out + "</p>";
}

TEST(HostileAnswers, ADescriptionInHundredsOfKilobytesOfMarkupShowsItsWholeText) {
  const std::string text =
      "Pour lundi : lire le chapitre 3 de Bel-Ami, relever les passages où Duroy change de regard sur "
      "Paris, et préparer en groupe une présentation de cinq minutes sur l'un d'eux. Apporter le livre, "
      "le cahier de textes et une clé USB. Les élèves absents jeudi demandent le plan de travail à leurs "
      "camarades. Contrôle de lecture mardi.";
  const std::string markup = word_processor_markup(text);
  // Checks that the description really is hundreds of kilobytes, so the case is exercised at all.
  ASSERT_GT(markup.size(), 256u * 1024);
  velmora::fake::FakePlatform platform;
  // Both answers are scripted before the platform starts, so the first dashboard already carries
  // them.
  platform.script("GET", "/diary/homeworks/own/{first}/{last}/{structure}",
                  {.status = 200,
                   .body = json::array({{{"id", 1},
                                         {"subject_id", "FRANCAIS"},
                                         {"due_date", "2026-01-06"},
                                         {"description", markup},
                                         {"is_published", true}}})
                               .dump()});
  // The same markup also goes into a notification message, and dump escapes its quotes for the
  // JSON body.
  platform.script("GET", "/timeline/lastNotifications",
                  {.status = 200,
                   .body = timeline_of(json{{"_id", "n1"}, {"type", "NEWS"}, {"message", markup}}.dump())});
  platform.start();
  WebDriver driver;
  driver.launch();
  ASSERT_NO_FATAL_FAILURE(sign_in(driver, platform));
  driver.reload();

  for (const std::string card : {"Devoirs à venir", "Notifications récentes"}) {
    driver.step("The " + card + " card shows the whole text, not cut.");
    const std::string item = "//section[h2='" + card + "']//li//p";
    // The exact comparison shows that the tags and the conditional comment's settings contribute
    // nothing, and that no cut applies to the few hundred characters of text.
    EXPECT_EQ(driver.text(item + "[contains(., 'Pour lundi')]"), text);
  }
}

}  // namespace
