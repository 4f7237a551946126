#pragma once

// What every fuzz target shares: the property check and scratch folders.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/testing/fake_app.hpp"
#include "text_encoding.hpp"
#include "text_file.hpp"

namespace velmora::fuzz {

// A broken property is a crash for libFuzzer: print what broke, then trap.
#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "property broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      __builtin_trap();                                                                      \
    }                                                                                        \
  } while (false)

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A fresh folder under the temporary folder ($TMPDIR), removed when the process
// exits normally. A crash leaves it behind next to its artifact.
inline const std::filesystem::path& scratch_folder() {
  // Never destroyed, so the exit handler can still read it.
  static const auto* folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) __builtin_trap();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_folder(), ignored);
    });
    return new std::filesystem::path(pattern);
  }();
  return *folder;
}

// Desktop notifications travel over D-Bus, which takes UTF-8 texts only.
inline void check_notifications(const shell::testing::FakeApp& app) {
  for (const auto& notification : app.notifications()) {
    FUZZ_CHECK(is_utf8(notification.title));
    FUZZ_CHECK(is_utf8(notification.body));
  }
}

}  // namespace velmora::fuzz
