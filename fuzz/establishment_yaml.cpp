// The establishment configuration file ("velmora-desktop.yaml"): the reader and
// the seven-line writer.

#include "config_yaml.hpp"
#include "fuzz_support.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto config = parse_establishment_yaml(fuzz::as_text(data, size));
  if (!config) return 0;
  const auto written = format_establishment_yaml(*config);
  // Any address the reader took from a UTF-8 file can be written back, but for
  // the few the YAML writer would change.
  if (!written) {
    FUZZ_CHECK(!shell::is_utf8(fuzz::as_text(data, size)) ||
               (config->server.url && fuzz::yaml_writer_may_refuse(*config->server.url)));
    return 0;
  }
  const auto again = parse_establishment_yaml(*written);
  FUZZ_CHECK(again.has_value() && *again == *config);
  const auto rewritten = format_establishment_yaml(*again);
  FUZZ_CHECK(rewritten.has_value() && *rewritten == *written);
  return 0;
}
