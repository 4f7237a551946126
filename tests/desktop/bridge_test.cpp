// The bridge between the page and native code, through the real web view.

#include <gtest/gtest.h>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count; its header is not installed with the compiler here.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "config.hpp"
#include "models.hpp"
#include "shell/command.hpp"
#include "shell_harness.hpp"

namespace velmora::testing {
namespace {

using nlohmann::json;

void expect_runs(ShellHarness& harness, std::function<void(ShellHarness&)> scenario) {
  auto code = harness.run(std::move(scenario));
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(*code, 0);
}

// Bytes the process holds from malloc right now, every thread included.
std::size_t allocated_bytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

TEST(Bridge, InvokeAnswersWithJsonAndRejectsWithTheDisplayText) {
  ShellHarness harness;
  expect_runs(harness, [](ShellHarness& h) {
    ASSERT_TRUE(h.report("loaded"));
    const json value = {{"a", {1, "é 🎓", nullptr}}, {"b", true}, {"c", 2.5}};
    h.page("fixture.call('echo', 'echo', {value: " + value.dump() + "})");
    h.page("fixture.call('fail', 'fail', {text: 'Identifiants invalides'})");
    h.page("fixture.call('unknown', 'get_dashbord', {})");
    h.page("fixture.call('case', 'Echo', {value: 1})");
    h.page("fixture.call('bad-args', 'echo', 'not an object')");

    auto echo = h.report("echo");
    ASSERT_TRUE(echo);
    EXPECT_TRUE(echo->ok);
    EXPECT_EQ(echo->value, value);

    auto fail = h.report("fail");
    ASSERT_TRUE(fail);
    EXPECT_FALSE(fail->ok);
    EXPECT_EQ(fail->type, "string");
    EXPECT_EQ(fail->value, "Identifiants invalides");

    for (auto [tag, name] : {std::pair{"unknown", "get_dashbord"}, std::pair{"case", "Echo"}}) {
      auto refused = h.report(tag);
      ASSERT_TRUE(refused) << tag;
      EXPECT_FALSE(refused->ok);
      EXPECT_EQ(refused->value, shell::not_found_error(name));
    }
    auto bad = h.report("bad-args");
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->ok);
  });
}

TEST(Bridge, ReturnedTextStaysData) {
  ShellHarness harness;
  expect_runs(harness, [](ShellHarness& h) {
    ASSERT_TRUE(h.report("loaded"));
    const std::vector<std::string> texts = {
        "alert(1)",
        "\"); window.__pwned = 1; (\"",
        "'); window.__pwned = 1; ('",
        "</script><script>window.__pwned = 1</script>",
        "\\u0027 + (window.__pwned = 1) + \\u0027",
        "line\u2028separator",
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
      h.page("fixture.call('text" + std::to_string(i) + "', 'echo', {value: " + json(texts[i]).dump() + "})");
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
      auto answer = h.report("text" + std::to_string(i));
      ASSERT_TRUE(answer) << texts[i];
      EXPECT_TRUE(answer->ok);
      EXPECT_EQ(answer->type, "string");
      EXPECT_EQ(answer->value, texts[i]);
    }
    // An answer that is not JSON is never evaluated: the call fails instead.
    h.page("fixture.call('raw', 'raw', {text: 'window.__pwned = 1'})");
    auto raw = h.report("raw");
    ASSERT_TRUE(raw);
    EXPECT_FALSE(raw->ok);
    EXPECT_EQ(h.evaluate("typeof window.__pwned"), "undefined");
  });
}

// The writers put keys in their records' order; the page gets that text, not a re-sorted copy.
TEST(Bridge, AnswersAndEventsReachThePageAsTheWriterWroteThem) {
  ShellHarness harness;
  expect_runs(harness, [](ShellHarness& h) {
    ASSERT_TRUE(h.report("loaded"));
    const std::string preferences = serialize_preferences(UserPreferences{});
    Dashboard dashboard;
    dashboard.homework.push_back(Homework{7, "MATHS", "2026-12-16", "Exercices 4 à 6", std::nullopt, true});
    dashboard.chat_rooms.push_back(ChatRoom{"r1", "group", std::nullopt, "3e B", 20, 3});
    const std::string payload = serialize_dashboard(dashboard);
    ASSERT_TRUE(preferences.starts_with(R"({"notifications":{"messages":true,)")) << preferences;
    ASSERT_TRUE(payload.starts_with(R"({"next_course":null,"homework":[{"id":7,)")) << payload;

    h.page("fixture.call('answer', 'hold', {}, true)");
    h.page("fixture.call('refusal', 'hold', {}, true)");
    h.page("fixture.listen('event', 'dashboard-updated', true)");
    ASSERT_TRUE(h.report("event:listening"));
    auto answer = h.held(1);
    auto refusal = h.held(2);
    ASSERT_TRUE(answer && refusal);
    answer->resolve(preferences);
    refusal->reject(R"({"z":"Aucune session active","a":1})");
    h.app()->emit("dashboard-updated", payload);

    auto answered = h.report("answer");
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->ok);
    EXPECT_EQ(answered->value, preferences);
    auto refused = h.report("refusal");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->value, R"({"z":"Aucune session active","a":1})");
    auto event = h.report("event");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->value, payload);
  });
}

TEST(Bridge, EventsReachEveryListenerUntilUnlisten) {
  ShellHarness harness;
  expect_runs(harness, [](ShellHarness& h) {
    ASSERT_TRUE(h.report("loaded"));
    h.page("fixture.listen('first', 'tick')");
    h.page("fixture.listen('second', 'tick')");
    ASSERT_TRUE(h.report("first:listening"));
    ASSERT_TRUE(h.report("second:listening"));

    h.app()->emit("tick", R"({"n":1,"text":"</script>"})");
    h.app()->emit("other", R"({"n":99})");
    for (const char* tag : {"first", "second"}) {
      auto event = h.report(tag);
      ASSERT_TRUE(event) << tag;
      EXPECT_EQ(event->value, json({{"n", 1}, {"text", "</script>"}}));
    }

    h.page("fixture.unlisten('first')");
    ASSERT_TRUE(h.report("first:unlistened"));
    h.app()->emit("tick", R"({"n":2})");
    auto second = h.report("second", 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->value, json({{"n", 2}}));
    // Events are delivered in order, so the first listener would have had it by now.
    h.app()->emit("tick", R"({"n":3})");
    ASSERT_TRUE(h.report("second", 3));
    EXPECT_EQ(h.report_count("first"), 1u);
    EXPECT_EQ(h.report_count("other"), 0u);
  });
}

TEST(Bridge, DeliveredEventsLeaveNoCopyOfTheirPayloadBehind) {
  // A program in the notification area delivers an event on every poll for days.
  constexpr int count = 400;
  const std::string payload = R"({"text":")" + std::string(128 * 1024, 'x') + R"("})";
  ShellHarness harness;
  expect_runs(harness, [&](ShellHarness& h) {
    ASSERT_TRUE(h.report("loaded"));
    // This listener keeps nothing: it counts, and reports once the last one arrived.
    const std::string listener =
        "() => { window.bulk = (window.bulk || 0) + 1; if (window.bulk === " + std::to_string(count) +
        ") fixture.probe('bulk', 'window.bulk'); }";
    h.page("window.__VELMORA__.listen('bulk', " + listener +
           ").then(() => fixture.probe('bulk:listening', '1'))");
    ASSERT_TRUE(h.report("bulk:listening"));

    const auto before = allocated_bytes();
    for (int i = 0; i < count; ++i) h.app()->emit("bulk", payload);
    auto received = h.report("bulk");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->value, std::to_string(count));
    const auto after = allocated_bytes();
    // A copy kept per event would be 50 MiB; what remains must be far less than that.
    EXPECT_LT(after - std::min(after, before), count * payload.size() / 4);
  });
}

TEST(Bridge, AnswerToAReloadedPageIsDropped) {
  ShellHarness harness;
  expect_runs(harness, [](ShellHarness& h) {
    ASSERT_TRUE(h.report("loaded"));
    h.page("fixture.call('held', 'hold', {})");
    auto before = h.held(1);
    ASSERT_TRUE(before);

    h.page("location.reload()");
    ASSERT_TRUE(h.report("loaded", 2));
    h.page("fixture.call('held', 'hold', {})");
    auto after = h.held(2);
    ASSERT_TRUE(after);

    before->resolve(R"("stale")");
    before->resolve(R"("twice")");
    after->resolve(R"("fresh")");
    auto answer = h.report("held");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value, "fresh");
    h.page("fixture.call('alive', 'echo', {value: 'still answering'})");
    ASSERT_TRUE(h.report("alive"));
    EXPECT_EQ(h.report_count("held"), 1u);
  });
}

}  // namespace
}  // namespace velmora::testing
