#pragma once

// Keeps the name and password of a proxy out of every text the program shows or
// writes. libcurl quotes a proxy address it cannot use whole ("Unsupported proxy
// syntax in 'http://user:pa@ss@127.0.0.1:3128'"), so its messages, and ours, pass
// through `without_proxy_credentials` before they leave the function that made them.
//
// The user information of an address is everything between its "://" (its start
// when it has none) and its last "@": a password holding "@", "/" or a blank is
// taken whole, even where a parser would stop earlier.

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

// Where libcurl takes a proxy from for HTTP and HTTPS (HTTP_PROXY only for other programs).
inline constexpr std::array<const char*, 6> kProxyVariables = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                                               "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};

struct ProxyAddressParts {
  std::optional<std::string> user_info;  // as written, escapes kept
  std::string rest;                      // the address without "user_info@"
};

inline ProxyAddressParts split_proxy_user_info(std::string_view address) {
  const std::size_t scheme_end = address.find("://");
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos || at < start) return {std::nullopt, std::string(address)};
  return {std::string(address.substr(start, at - start)),
          std::string(address.substr(0, start)) + std::string(address.substr(at + 1))};
}

// As libcurl reads it, an address without a scheme names an HTTP proxy.
inline std::string with_proxy_scheme(std::string_view address) {
  return address.find("://") == std::string_view::npos ? "http://" + std::string(address)
                                                       : std::string(address);
}

// The proxy addresses the process's environment sets (an empty variable is unset).
inline std::vector<std::string> proxy_addresses_from_environment() {
  std::vector<std::string> addresses;
  for (const char* name : kProxyVariables) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') addresses.emplace_back(value);
  }
  return addresses;
}

// The text with the user information of these proxy addresses taken out wherever it stands before
// their host: "user:pa@ss@", and each tail of it that a parser stopping at an earlier "@", ":", "/",
// "?" or "#" would have put before the host ("ss@127.0.0.1"). Every other character stays, so an
// e-mail address that happens to share the name is left alone.
inline std::string without_proxy_credentials(std::string_view text,
                                             const std::vector<std::string>& addresses) {
  std::string out(text);
  const auto erase_all = [&out](const std::string& piece, std::string_view followed_by) {
    if (piece.empty()) return;
    for (std::size_t at = out.find(piece); at != std::string::npos; at = out.find(piece, at)) {
      if (std::string_view(out).substr(at + piece.size()).starts_with(followed_by))
        out.erase(at, piece.size());
      else
        ++at;
    }
  };
  for (const auto& address : addresses) {
    const auto parts = split_proxy_user_info(address);
    if (!parts.user_info || parts.user_info->empty()) continue;
    const std::string& user_info = *parts.user_info;
    // The host as it follows the user information ("127.0.0.1", "[::1]").
    std::string_view host(address);
    host.remove_prefix(address.rfind('@') + 1);
    if (const std::size_t bracket = host.find(']');
        host.starts_with('[') && bracket != std::string_view::npos)
      host = host.substr(0, bracket + 1);
    else
      host = host.substr(0, host.find_first_of(":/?#"));
    erase_all(user_info + "@", host);
    for (std::size_t at = 0; at < user_info.size(); ++at) {
      if (std::string_view("@:/?#").find(user_info[at]) != std::string_view::npos)
        erase_all(user_info.substr(at + 1) + "@", host);
    }
  }
  return out;
}

// The same, for the proxy addresses the process runs with.
inline std::string without_proxy_credentials(std::string_view text) {
  return without_proxy_credentials(text, proxy_addresses_from_environment());
}

}  // namespace velmora::shell
