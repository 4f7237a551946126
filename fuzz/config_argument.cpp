// The page's `config` argument of save_establishment_config: any JSON value, then
// the file the save writes.

#include <nlohmann/json.hpp>

#include "config.hpp"
#include "config_yaml.hpp"
#include "fuzz_support.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = nlohmann::json::parse(fuzz::as_text(data, size), nullptr, false);
  if (value.is_discarded()) return 0;
  const auto config = read_establishment_config_argument(value);
  if (!config) return 0;

  // The get_establishment_config answer, sent back as the argument, reads the same.
  const std::string answer = serialize_establishment_config(*config);
  const auto parsed = nlohmann::json::parse(answer, nullptr, false);
  FUZZ_CHECK(!parsed.is_discarded());
  const auto again = read_establishment_config_argument(parsed);
  FUZZ_CHECK(again.has_value() && *again == *config);
  FUZZ_CHECK(serialize_establishment_config(*again) == answer);

  // What the save writes to the file reads back the same; an address the YAML
  // writer would change is refused, never written changed.
  const auto written = format_establishment_yaml(*config);
  if (!written) {
    FUZZ_CHECK(config->server.url && fuzz::yaml_writer_may_refuse(*config->server.url));
    return 0;
  }
  const auto from_file = parse_establishment_yaml(*written);
  FUZZ_CHECK(from_file.has_value() && *from_file == *config);
  return 0;
}
