// A skin's "dashboard.json" theme, and the theme answer written for the page.

#include "fuzz_support.hpp"
#include "models.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto theme = parse_pelmo_theme(fuzz::as_text(data, size));
  if (!theme) return 0;
  const std::string written = serialize_pelmo_theme(*theme);
  const auto again = parse_pelmo_theme(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *theme);
  FUZZ_CHECK(serialize_pelmo_theme(*again) == written);
  return 0;
}
