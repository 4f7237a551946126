#pragma once

// Semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]) and their precedence.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell::plugins {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; the build part is dropped

  static std::optional<SemVer> parse(std::string_view text);
  // Precedence; two versions differing only in build metadata are equal.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

}  // namespace velmora::shell::plugins
