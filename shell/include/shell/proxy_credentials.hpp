#pragma once

// Keeps the name and password of a proxy out of every text the program shows or
// writes. Parsers disagree on where an address's user information ends: libcurl
// ends the address at its first "/", "?" or "#" and takes the host after the first
// "@" ("Could not resolve proxy: mway" for "http://user:Tr@mway/42@127.0.0.1:3128"),
// GLib reads "user:secret@127.0.0.1" as the scheme "user", and libcurl quotes an
// address it cannot use cut at 255 bytes. So a text is cleared by what the secrets
// are, not by where a parser would put them: every run of it made of 4-byte pieces
// of a proxy's user information becomes "…", wherever it stands and whatever cut it.
//
// The user information is read generously: everything before the address's last "@"
// (that "@" included) but a leading proxy scheme ("http://"), as written and
// %XX-decoded, compared without regard to ASCII case. A piece shorter than 4 bytes is
// left where it stands apart from the address (so the user "bob" of "bob:x@host"
// leaves "bob" elsewhere in a text), and so is any text that happens to share a piece
// with the secrets.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velmora::shell {

// Where libcurl takes a proxy from for HTTP and HTTPS (HTTP_PROXY only for other programs).
inline constexpr std::array<const char*, 6> kProxyVariables = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                                               "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};

// What stands in a text for a piece of a proxy's credentials.
inline constexpr std::string_view kCredentialsMark = "…";

// The proxy addresses an environment sets, `read(name)` giving a variable's value when it is
// set (an empty variable counts as unset).
template <class Read>
std::vector<std::string> proxy_addresses(const Read& read) {
  std::vector<std::string> addresses;
  for (const char* name : kProxyVariables) {
    std::optional<std::string> value = read(name);
    if (value && !value->empty()) addresses.push_back(std::move(*value));
  }
  return addresses;
}

// The same for the process's environment.
inline std::vector<std::string> proxy_addresses_from_environment() {
  return proxy_addresses([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  });
}

// "%40" as "@"; a "%" without two hexadecimal digits stays as it is.
inline std::string percent_decoded(std::string_view text) {
  const auto digit = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size() && digit(text[at + 1]) >= 0 && digit(text[at + 2]) >= 0) {
      out += static_cast<char>(digit(text[at + 1]) * 16 + digit(text[at + 2]));
      at += 2;
    } else {
      out += text[at];
    }
  }
  return out;
}

namespace proxy_credentials_detail {

inline constexpr std::size_t kPiece = 4;

inline char ascii_lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

// The 4 bytes at `at`, without regard to ASCII case.
inline std::uint32_t piece_at(std::string_view text, std::size_t at) {
  std::uint32_t piece = 0;
  for (std::size_t i = 0; i < kPiece; ++i)
    piece = piece << 8 | static_cast<unsigned char>(ascii_lower(text[at + i]));
  return piece;
}

inline bool continues_a_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Everything that may be the address's user information, with its final "@"; empty without "@".
inline std::string_view user_information(std::string_view address) {
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return {};
  std::size_t start = std::min(address.find_first_not_of(" \t"), at);
  for (std::string_view scheme :
       {"http://", "https://", "socks://", "socks4://", "socks4a://", "socks5://", "socks5h://"}) {
    const std::string_view written = address.substr(start, scheme.size());
    if (std::ranges::equal(written, scheme, [](char a, char b) { return ascii_lower(a) == b; })) {
      start += scheme.size();
      break;
    }
  }
  return start <= at ? address.substr(start, at + 1 - start) : std::string_view();
}

}  // namespace proxy_credentials_detail

// The text with every run of bytes covered by a 4-byte piece of these addresses' user information
// replaced by kCredentialsMark; a run never starts or ends inside a UTF-8 character.
inline std::string without_proxy_credentials(std::string_view text,
                                             const std::vector<std::string>& addresses) {
  using namespace proxy_credentials_detail;
  std::unordered_set<std::uint32_t> secret_pieces;
  for (const auto& address : addresses) {
    const std::string_view written = user_information(address);
    for (const std::string& secret : {std::string(written), percent_decoded(written)}) {
      for (std::size_t at = 0; at + kPiece <= secret.size(); ++at) secret_pieces.insert(piece_at(secret, at));
    }
  }
  if (secret_pieces.empty()) return std::string(text);
  std::vector<bool> covered(text.size());
  for (std::size_t at = 0; at + kPiece <= text.size(); ++at) {
    if (secret_pieces.contains(piece_at(text, at))) std::fill_n(covered.begin() + at, kPiece, true);
  }
  std::string out;
  std::size_t kept = 0;  // the start of what is not yet copied
  for (std::size_t at = 0; at < text.size();) {
    if (!covered[at]) {
      ++at;
      continue;
    }
    std::size_t begin = at;
    std::size_t end = at;
    while (end < text.size() && (covered[end] || continues_a_character(text[end]))) ++end;
    while (begin > kept && continues_a_character(text[begin])) --begin;
    out.append(text.substr(kept, begin - kept)).append(kCredentialsMark);
    kept = at = end;
  }
  out.append(text.substr(kept));
  return out;
}

// The same, for the proxy addresses the process runs with.
inline std::string without_proxy_credentials(std::string_view text) {
  return without_proxy_credentials(text, proxy_addresses_from_environment());
}

}  // namespace velmora::shell
