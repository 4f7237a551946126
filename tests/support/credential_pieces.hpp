#pragma once

// Finds pieces of a proxy's name and password in a text: every run of 4 characters of
// a secret (any longer piece holds one), as it is written, whatever surrounds it.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

// "piece: the text around it" for each 4-byte piece of the secrets found in the text.
inline std::vector<std::string> credential_pieces_in(std::string_view text,
                                                     const std::vector<std::string>& secrets) {
  std::vector<std::string> found;
  for (const auto& secret : secrets) {
    for (std::size_t at = 0; at + 4 <= secret.size(); ++at) {
      const std::string_view piece = std::string_view(secret).substr(at, 4);
      const std::size_t where = text.find(piece);
      if (where == std::string_view::npos) continue;
      const std::size_t from = where < 60 ? 0 : where - 60;
      std::string around(text.substr(from, 120));
      std::ranges::replace(around, '\n', ' ');
      found.push_back(std::string(piece) + ": " + around);
    }
  }
  return found;
}

}  // namespace velmora::testing
