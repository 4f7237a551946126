// The preferences file as the program reads it (any bytes in "preferences.json"),
// its writer, and the quiet hours read from it.

#include <fstream>

#include "config.hpp"
#include "fuzz_support.hpp"
#include "notify_rules.hpp"

using namespace velmora;

namespace {

LocalTime at_minute(int minute) {
  return LocalTime{} + std::chrono::days{20'000} + std::chrono::minutes{minute};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const platform::FixedKnownFolders folders(fuzz::scratch_folder());
  const auto folder = config_dir(folders);
  FUZZ_CHECK(folder.has_value());
  {
    std::ofstream file(*folder / "preferences.json", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto preferences = load_preferences(folders);
  // Every file reads, as the defaults at worst (also one that is not UTF-8).
  FUZZ_CHECK(preferences.has_value());

  // What the writer wrote reads back the same.
  FUZZ_CHECK(write_preferences(*preferences, folders).has_value());
  const auto again = load_preferences(folders);
  FUZZ_CHECK(again.has_value() && *again == *preferences);
  FUZZ_CHECK(serialize_preferences(*again) == serialize_preferences(*preferences));

  // Quiet hours whose start and end are the same moment never silence anything.
  for (const int minute : {0, 7 * 60, 22 * 60, 23 * 60 + 59}) {
    const bool quiet = is_quiet_time(preferences->quiet_hours, [minute] { return at_minute(minute); });
    if (preferences->quiet_hours.start == preferences->quiet_hours.end) FUZZ_CHECK(!quiet);
  }
  return 0;
}
