// The page's `preferences` argument of save_preferences: any JSON value.

#include <nlohmann/json.hpp>

#include "config.hpp"
#include "fuzz_support.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = nlohmann::json::parse(fuzz::as_text(data, size), nullptr, false);
  if (value.is_discarded()) return 0;
  const auto preferences = read_preferences_argument(value);
  if (!preferences) return 0;
  // The get_preferences answer, sent back as the argument, reads the same.
  const std::string written = serialize_preferences(*preferences);
  const auto answer = nlohmann::json::parse(written, nullptr, false);
  FUZZ_CHECK(!answer.is_discarded());
  const auto again = read_preferences_argument(answer);
  FUZZ_CHECK(again.has_value() && *again == *preferences);
  FUZZ_CHECK(serialize_preferences(*again) == written);
  return 0;
}
