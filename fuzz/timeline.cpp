// The timeline answer ({"results":[...]}, or its array form), and the rule that
// turns its entries into desktop notifications.

#include <nlohmann/json.hpp>

#include "config.hpp"
#include "fuzz_support.hpp"
#include "models.hpp"
#include "notify_rules.hpp"
#include "poller.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto timeline = parse_timeline(fuzz::as_text(data, size));
  if (!timeline) return 0;

  // The dashboard's notifications read back the same, and write the same again.
  const std::string written = serialize_dashboard(Dashboard{.notifications = timeline->results});
  const auto document = nlohmann::json::parse(written, nullptr, false);
  FUZZ_CHECK(!document.is_discarded());
  const auto again = parse_timeline(nlohmann::json{{"results", document.at("notifications")}}.dump());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->results == timeline->results);
  FUZZ_CHECK(serialize_dashboard(Dashboard{.notifications = again->results}) == written);

  // Every new entry may become a notification; none is shown twice.
  UserPreferences everything;
  everything.notifications.grades = true;
  const auto app = shell::testing::FakeApp::create();
  PollerState state;
  notify_timeline(app, timeline->results, state, everything, false, false);
  fuzz::check_notifications(*app);
  const std::size_t shown = app->notifications().size();
  FUZZ_CHECK(shown <= timeline->results.size());
  notify_timeline(app, timeline->results, state, everything, false, false);
  FUZZ_CHECK(app->notifications().size() == shown);
  return 0;
}
