// The stored session (the credential-store entry): the lenient reader and its writer.

#include "session.hpp"
#include "fuzz_support.hpp"

using namespace velmora;

namespace {

// What the writer wrote reads back the same, and writing it again changes nothing.
void check_round_trip(const PersistedSession& session) {
  const auto written = serialize_persisted_session(session);
  if (!written) {
    // Only a text that is not UTF-8 cannot be written.
    FUZZ_CHECK(!shell::is_utf8(session.server_url) || !shell::is_utf8(session.cookie));
    return;
  }
  const auto again = parse_persisted_session(*written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == session);
  const auto rewritten = serialize_persisted_session(*again);
  FUZZ_CHECK(rewritten.has_value() && *rewritten == *written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (const auto stored = parse_persisted_session(text)) check_round_trip(*stored);

  // The same input as the two values a sign-in would store: address, newline, cookie.
  const std::size_t newline = text.find('\n');
  if (newline != std::string_view::npos)
    check_round_trip(
        PersistedSession{std::string(text.substr(0, newline)), std::string(text.substr(newline + 1))});
  return 0;
}
