// The homework answer: a JSON array of homework records.

#include <nlohmann/json.hpp>

#include "config.hpp"
#include "fuzz_support.hpp"
#include "models.hpp"
#include "notify_rules.hpp"
#include "poller.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto homework = parse_homework(fuzz::as_text(data, size));
  if (!homework) return 0;
  // The dashboard's homework list reads back the same, and writes the same again.
  const std::string written = serialize_dashboard(Dashboard{.homework = *homework});
  const auto document = nlohmann::json::parse(written, nullptr, false);
  FUZZ_CHECK(!document.is_discarded());
  const auto again = parse_homework(document.at("homework").dump());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *homework);
  FUZZ_CHECK(serialize_dashboard(Dashboard{.homework = *again}) == written);

  // New homework rings at most four times (three items and a count), once.
  const auto app = shell::testing::FakeApp::create();
  PollerState state;
  notify_new_homework(app, *homework, state, UserPreferences{}, false, false);
  notify_new_homework(app, *homework, state, UserPreferences{}, false, false);
  fuzz::check_notifications(*app);
  FUZZ_CHECK(app->notifications().size() <= 4);
  return 0;
}
