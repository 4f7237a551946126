#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Bytes as UTF-8 text, each maximal ill-formed subpart replaced by one U+FFFD
// (the Unicode Standard's recommended practice).
std::string decode_utf8_lossy(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 throughout.
bool is_utf8(std::string_view bytes);

}  // namespace velmora
