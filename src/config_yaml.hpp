#pragma once

// The YAML text of the establishment configuration file.

#include <string>
#include <string_view>

#include "config.hpp"

namespace velmora {

// Reads one YAML document; Config with the reader's message (and its line and
// column where it has one) when the text is not a configuration.
Result<EstablishmentConfig> parse_establishment_yaml(std::string_view text);

// The seven-line block layout; the address is written plain when it reads back
// as the same text, double-quoted otherwise. Config when it cannot be written.
Result<std::string> format_establishment_yaml(const EstablishmentConfig& config);

}  // namespace velmora
