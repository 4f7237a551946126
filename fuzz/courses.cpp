// The timetable answer: a JSON array of courses (objects or the array form).

#include <nlohmann/json.hpp>

#include "config.hpp"
#include "fuzz_support.hpp"
#include "models.hpp"
#include "notify_rules.hpp"
#include "poller.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto courses = parse_courses(fuzz::as_text(data, size));
  if (!courses) return 0;
  // Each course as the dashboard writes it (its next course) reads back the same.
  for (const Course& course : *courses) {
    const std::string written = serialize_dashboard(Dashboard{.next_course = course});
    const auto document = nlohmann::json::parse(written, nullptr, false);
    FUZZ_CHECK(!document.is_discarded());
    const auto again = parse_courses("[" + document.at("next_course").dump() + "]");
    FUZZ_CHECK(again.has_value() && again->size() == 1);
    FUZZ_CHECK(again->front() == course);
    FUZZ_CHECK(serialize_dashboard(Dashboard{.next_course = again->front()}) == written);

    // The reminder reads the start date; at a fixed instant it rings at most once.
    const auto app = shell::testing::FakeApp::create();
    PollerState state;
    const auto now = [] { return LocalTime{} + std::chrono::days{20'000}; };
    notify_course_reminder(app, Dashboard{.next_course = course}, state, UserPreferences{}, false, false,
                           now);
    notify_course_reminder(app, Dashboard{.next_course = course}, state, UserPreferences{}, false, false,
                           now);
    fuzz::check_notifications(*app);
    FUZZ_CHECK(app->notifications().size() <= 1);
  }
  return 0;
}
