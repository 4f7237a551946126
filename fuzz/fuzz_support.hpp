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
#include "shell/text_encoding.hpp"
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

// Whether the YAML writer may refuse this address: yaml-cpp writes a carriage return
// raw inside double quotes (it reads back as a space) and replaces noncharacters
// (U+FDD0..U+FDEF, U+xxFFFE, U+xxFFFF) there, so such an address is refused rather
// than written changed.
inline bool yaml_writer_may_refuse(std::string_view url) {
  for (std::size_t i = 0; i < url.size();) {
    const auto lead = static_cast<unsigned char>(url[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < url.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(url[i + k]) & 0x3F);
    if (code == U'\r' || (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE) return true;
    i += length;
  }
  return false;
}

// Desktop notifications travel over D-Bus, which takes UTF-8 texts only.
inline void check_notifications(const shell::testing::FakeApp& app) {
  for (const auto& notification : app.notifications()) {
    FUZZ_CHECK(shell::is_utf8(notification.title));
    FUZZ_CHECK(shell::is_utf8(notification.body));
  }
}

}  // namespace velmora::fuzz
