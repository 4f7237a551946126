#pragma once

// Reading semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]) and their precedence.

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace velmora::shell::plugins {

std::optional<SemVer> parse_semver(std::string_view text);
std::string to_string(const SemVer& version);
// Precedence: build metadata is ignored, a pre-release ranks below its release.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace velmora::shell::plugins
