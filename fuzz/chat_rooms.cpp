// The chat rooms answer: the body's bytes decoded leniently, then the strict reader.

#include <nlohmann/json.hpp>

#include "config.hpp"
#include "fuzz_support.hpp"
#include "models.hpp"
#include "notify_rules.hpp"
#include "poller.hpp"
#include "shell/text_encoding.hpp"
#include "text_file.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  // The lossy decoding always gives UTF-8, and leaves UTF-8 alone.
  const std::string text = shell::decode_utf8_lossy(bytes);
  FUZZ_CHECK(shell::is_utf8(text));
  if (shell::is_utf8(bytes)) FUZZ_CHECK(text == bytes);

  const auto rooms = parse_chat_rooms(text);
  if (!rooms) {
    FUZZ_CHECK(shell::is_utf8(rooms.error().message()));  // it goes into a diagnostic line
    return 0;
  }
  const std::string written = serialize_dashboard(Dashboard{.chat_rooms = *rooms});
  const auto document = nlohmann::json::parse(written, nullptr, false);
  FUZZ_CHECK(!document.is_discarded());
  const auto again = parse_chat_rooms(document.at("chat_rooms").dump());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *rooms);
  FUZZ_CHECK(serialize_dashboard(Dashboard{.chat_rooms = *again}) == written);

  // A rising unread count rings at most once per room entry.
  const auto app = shell::testing::FakeApp::create();
  PollerState state;
  notify_unread_messages(app, *rooms, state, UserPreferences{}, false, false);
  fuzz::check_notifications(*app);
  FUZZ_CHECK(app->notifications().size() <= rooms->size());
  return 0;
}
