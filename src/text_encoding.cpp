#include "text_encoding.hpp"

namespace velmora {

namespace {

struct Sequence {
  std::size_t length;  // of the well-formed sequence, else of the maximal ill-formed subpart
  bool well_formed;
};

// The UTF-8 sequence that starts at bytes[i].
Sequence scan_sequence(std::string_view bytes, std::size_t i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead < 0x80) return {1, true};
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
  } else {
    return {1, false};
  }
  std::size_t end = i + 1;  // one past the longest well-formed prefix
  for (; end < i + length && end < bytes.size(); ++end) {
    const auto byte = static_cast<unsigned char>(bytes[end]);
    if (byte < low || byte > high) break;
    low = 0x80;
    high = 0xBF;
  }
  return {end - i, end == i + length};
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence sequence = scan_sequence(bytes, i);
    if (sequence.well_formed)
      out.append(bytes.substr(i, sequence.length));
    else
      out += kReplacement;
    i += sequence.length;
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence sequence = scan_sequence(bytes, i);
    if (!sequence.well_formed) return false;
    i += sequence.length;
  }
  return true;
}

}  // namespace velmora
