// The chat WebSocket's text frames, one per line of the input, handled in order on
// one connection's state: "rooms" lists, "call-started" announcements, anything else.

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "chat_ws.hpp"
#include "fuzz_support.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A call reads the preferences: keep them in a folder of our own (the defaults).
  setenv("XDG_CONFIG_HOME", fuzz::scratch_folder().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t frames = 0;
  {
    const auto app = shell::testing::FakeApp::create();
    // Noon, outside the default quiet hours; the indicator's timeout passes at once.
    const Clock clock{
        .now = [] { return LocalTime{} + std::chrono::days{20'000} + std::chrono::hours{12}; },
        .sleep = [](std::stop_token stop, std::chrono::seconds) { return !stop.stop_requested(); },
    };
    ChatConnectionState state;
    std::string_view rest = fuzz::as_text(data, size);
    while (!rest.empty()) {
      const std::size_t newline = rest.find('\n');
      handle_chat_message(app, rest.substr(0, newline), state, clock);
      ++frames;
      rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
    }
    app->stop_tasks();

    // Each ringing frame gives one well-formed "incoming-call" event.
    const auto events = app->emitted();
    FUZZ_CHECK(events.size() <= frames);
    for (const auto& event : events) {
      FUZZ_CHECK(event.event == "incoming-call");
      const auto payload = nlohmann::json::parse(event.payload_json, nullptr, false);
      FUZZ_CHECK(payload.is_object() && payload.size() == 3);
      FUZZ_CHECK(payload.at("room_id").is_string() && payload.at("label").is_string());
      FUZZ_CHECK(payload.at("voice_only").is_boolean());
    }
    fuzz::check_notifications(*app);
  }
  return 0;
}
