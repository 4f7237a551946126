// The "/skin" answer: only the skin name is read.

#include "fuzz_support.hpp"
#include "models.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto skin = parse_skin_response(fuzz::as_text(data, size));
  // The name becomes a path segment of the next request: it is UTF-8 text.
  if (skin && skin->skin) FUZZ_CHECK(shell::is_utf8(*skin->skin));
  return 0;
}
