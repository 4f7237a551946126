#pragma once

// Text as the program reads and writes it: lossy UTF-8, and lines of bounded size
// without proxy credentials. Header only, so that the shell and the core share it.

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "shell/proxy_credentials.hpp"

namespace velmora::shell {

namespace utf8_detail {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct Sequence {
  std::size_t length;  // of the well-formed sequence, else of the maximal ill-formed subpart
  bool well_formed;
};

// The UTF-8 sequence that starts at bytes[i].
inline Sequence scan_sequence(std::string_view bytes, std::size_t i) {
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

// Appends the bytes as UTF-8 text, whole characters only, while `out` stays within
// `bound` bytes. Gives how many of the bytes went in.
inline std::size_t append_lossy(std::string& out, std::string_view bytes, std::size_t bound) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Sequence sequence = scan_sequence(bytes, i);
    const std::string_view character = sequence.well_formed ? bytes.substr(i, sequence.length) : kReplacement;
    if (character.size() > bound - out.size()) break;
    out += character;
    i += sequence.length;
  }
  return i;
}

// The size of the bytes as UTF-8 text.
inline std::size_t lossy_size(std::string_view bytes) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence sequence = scan_sequence(bytes, i);
    size += sequence.well_formed ? sequence.length : kReplacement.size();
    i += sequence.length;
  }
  return size;
}

// What ends a text cut short.
inline std::string left_out_note(std::size_t bytes) {
  return "… [" + std::to_string(bytes) + " octets non écrits]";
}

// Drops the last character of UTF-8 text; gives its size.
inline std::size_t drop_last_character(std::string& text) {
  std::size_t size = 1;
  while (size < text.size() && (static_cast<unsigned char>(text[text.size() - size]) & 0xC0) == 0x80) ++size;
  text.resize(text.size() - size);
  return size;
}

}  // namespace utf8_detail

// Bytes as UTF-8 text, each maximal ill-formed subpart replaced by one U+FFFD
// (the Unicode Standard's recommended practice).
inline std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  utf8_detail::append_lossy(out, bytes, std::string::npos);
  return out;
}

// Whether the bytes are well-formed UTF-8 throughout.
inline bool is_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const utf8_detail::Sequence sequence = utf8_detail::scan_sequence(bytes, i);
    if (!sequence.well_formed) return false;
    i += sequence.length;
  }
  return true;
}

// The most one line written out holds, its line feed included: the log and standard
// error take any platform answer on every poll.
inline constexpr std::size_t kLineBound = 64 * 1024;

// The parts, one after the other, as text fit to be written out, in at most `bound` bytes:
// UTF-8 as `decode_utf8_lossy` makes it and without proxy credentials
// (`without_proxy_credentials`), whole when it fits; else its start, cut between two characters,
// then how many bytes of the text were left out, both within the bound (the count alone when the
// bound cannot hold it). Only the start that will be written is copied, then cleared, once the
// parts are joined and cut: a long answer is never copied whole, and a secret split across two
// parts is still found. Redacting never lengthens a text, so the bound holds after it.
inline std::string bounded_text(std::initializer_list<std::string_view> parts, std::size_t bound) {
  std::string start;
  std::size_t left_out = 0;
  for (const std::string_view part : parts) {
    const std::size_t taken = left_out == 0 ? utf8_detail::append_lossy(start, part, bound) : 0;
    left_out += utf8_detail::lossy_size(part.substr(taken));
  }
  if (left_out == 0) return without_proxy_credentials(start);
  // A longer count may take more room: cut further until start and count fit together.
  std::string note = utf8_detail::left_out_note(left_out);
  while (!start.empty() && start.size() + note.size() > bound) {
    left_out += utf8_detail::drop_last_character(start);
    note = utf8_detail::left_out_note(left_out);
  }
  return without_proxy_credentials(start) + note;
}

// The parts as one line to write out, its line feed included: at most kLineBound bytes.
inline std::string line_to_write(std::initializer_list<std::string_view> parts) {
  return bounded_text(parts, kLineBound - 1) + '\n';
}

// One diagnostic line to standard error, in a single write so that the lines of threads
// running together do not interleave.
inline void write_error_line(std::initializer_list<std::string_view> parts) {
  const std::string line = line_to_write(parts);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace velmora::shell
