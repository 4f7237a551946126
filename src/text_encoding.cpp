#include "text_encoding.hpp"

namespace velmora {

std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Length of the sequence and the range its second byte must lie in.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // no overlong forms
      if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    }
    std::size_t end = i + 1;  // one past the longest well-formed prefix
    if (length > 0) {
      for (; end < i + length && end < bytes.size(); ++end) {
        const auto byte = static_cast<unsigned char>(bytes[end]);
        if (byte < low || byte > high) break;
        low = 0x80;
        high = 0xBF;
      }
    }
    if (length > 0 && end == i + length)
      out.append(bytes.substr(i, length));
    else
      out += kReplacement;
    i = end;
  }
  return out;
}

}  // namespace velmora
