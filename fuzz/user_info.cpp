// The user record ("/auth/oauth2/userinfo"): the strict reader, its writer, and
// the identifiers the dashboard derives from the kept keys.

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "models.hpp"
#include "session.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto user = parse_user_info(fuzz::as_text(data, size));
  // The sign-in shows the reader's message on the page, which takes UTF-8 only.
  if (!user) {
    FUZZ_CHECK(shell::is_utf8(user.error().message()));
    return 0;
  }
  (void)user->structure_id();
  (void)user->group_id();

  // What the writer wrote reads back the same, and writing it again changes nothing.
  const std::string written = serialize_user_info(*user);
  const auto again = parse_user_info(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *user);
  FUZZ_CHECK(serialize_user_info(*again) == written);
  FUZZ_CHECK(again->structure_id() == user->structure_id());
  FUZZ_CHECK(again->group_id() == user->group_id());

  // The page's view of a session embeds the record: it must stay one JSON value.
  const std::string info = serialize_session_info(SessionInfo{"https://ent.example", *user});
  FUZZ_CHECK(nlohmann::json::accept(info));
  return 0;
}
