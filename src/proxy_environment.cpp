#include "proxy_environment.hpp"

#include <arpa/inet.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "shell/proxy_credentials.hpp"
#include "url.hpp"

namespace velmora {

namespace {

constexpr int default_proxy_port = 1080;

// The first of the variables that is set and not empty.
std::optional<std::string> first_set(const EnvironmentReader& environment,
                                     std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto value = environment(name);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return g_ascii_tolower(x) == g_ascii_tolower(y); });
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  const std::string owned(text);
  in_addr address{};
  if (::inet_pton(AF_INET, owned.c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

// An entry of no_proxy read as libcurl 7.88 reads it for an IPv4 host: "address" or
// "address/bits", the bits as C's atoi reads what follows the first "/" (so "8x" is 8 and
// "" is 0); 0 bits, like 32, compare the whole address, more than 32 match nothing.
bool ipv4_network_contains(std::string_view entry, std::uint32_t address) {
  if (entry.size() >= 128) return false;  // libcurl's buffer for an entry
  unsigned int bits = 0;
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
    const std::string digits(entry.substr(slash + 1));
    bits = static_cast<unsigned int>(static_cast<int>(std::strtol(digits.c_str(), nullptr, 10)));
    entry = entry.substr(0, slash);
  }
  const auto network = parse_ipv4(entry);
  if (!network || bits > 32) return false;
  if (bits == 0 || bits == 32) return *network == address;
  const std::uint32_t mask = 0xffffffffU << (32 - bits);
  return (*network & mask) == (address & mask);
}

bool name_matches(std::string_view pattern, std::string_view name) {
  if (pattern.ends_with('.')) pattern.remove_suffix(1);
  if (pattern.starts_with('.')) pattern.remove_prefix(1);
  if (pattern.empty()) return false;
  if (pattern.size() == name.size()) return same_text_ignoring_case(pattern, name);
  return pattern.size() < name.size() && name[name.size() - pattern.size() - 1] == '.' &&
         same_text_ignoring_case(pattern, name.substr(name.size() - pattern.size()));
}

std::string basic_credentials(std::string_view user_info) {
  const auto colon = user_info.find(':');
  std::string pair = percent_decode(user_info.substr(0, colon)) + ":";
  if (colon != std::string_view::npos) pair += percent_decode(user_info.substr(colon + 1));
  const std::unique_ptr<char, decltype(&g_free)> encoded(
      g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size()), g_free);
  return "Basic " + std::string(encoded.get());
}

// Characters libcurl refuses in a proxy's user information unless escaped.
bool user_info_needs_escapes(std::string_view user_info) {
  return std::ranges::any_of(user_info, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 0x7f || std::string_view("@/?#").find(c) != std::string_view::npos;
  });
}

std::expected<ProxyServer, std::string> parse_proxy(const std::string& text) {
  const std::string address = shell::with_proxy_scheme(text);
  // The parser never sees the user information, so none of its messages can quote a part of it
  // (it would read "user:pa@ss@host" as the host "ss@host").
  const auto parts = shell::split_proxy_user_info(address);
  const auto url = Url::parse(parts.rest);
  if (!url) return std::unexpected("adresse de proxy invalide: " + url.error());
  ProxyServer proxy;
  proxy.shown = url->to_string_without_user_info();
  if (url->scheme() != "http")
    return std::unexpected("proxy non pris en charge (HTTP seulement): " + proxy.shown);
  proxy.host = url->host().value_or("");
  if (proxy.host.empty()) return std::unexpected("adresse de proxy sans hôte: " + proxy.shown);
  const int port = url->port() < 0 ? default_proxy_port : url->port();
  if (port <= 0 || port > 65535) return std::unexpected("port de proxy invalide: " + proxy.shown);
  proxy.port = static_cast<std::uint16_t>(port);
  if (parts.user_info && user_info_needs_escapes(*parts.user_info))
    return std::unexpected("adresse de proxy invalide: l'identifiant ou le mot de passe de " + proxy.shown +
                           " contient un caractère à écrire en %XX (@, /, ?, #, espace)");
  if (parts.user_info) proxy.authorization = basic_credentials(*parts.user_info);
  return proxy;
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool no_proxy_matches(std::string_view no_proxy, std::string_view host) {
  if (host.empty() || no_proxy.empty()) return false;
  if (no_proxy == "*") return true;
  // Only an IPv4 host is compared with networks: libcurl 7.88 gets an IPv6 host without its
  // brackets and compares it as a name, so "fd00::/8" matches no address.
  const auto address = parse_ipv4(host);
  if (!address && host.ends_with('.')) host.remove_suffix(1);
  constexpr std::string_view separators = ", \t";
  std::size_t at = 0;
  while (at < no_proxy.size()) {
    const std::size_t start = no_proxy.find_first_not_of(separators, at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(no_proxy.find_first_of(separators, start), no_proxy.size());
    const std::string_view pattern = no_proxy.substr(start, end - start);
    if (address ? ipv4_network_contains(pattern, *address) : name_matches(pattern, host)) return true;
    at = end;
  }
  return false;
}

std::expected<std::optional<ProxyServer>, std::string> proxy_for(std::string_view scheme,
                                                                 std::string_view host,
                                                                 const EnvironmentReader& environment) {
  if (no_proxy_matches(first_set(environment, {"no_proxy", "NO_PROXY"}).value_or(""), host))
    return std::optional<ProxyServer>();
  const auto chosen = scheme == "http"
                          ? first_set(environment, {"http_proxy", "all_proxy", "ALL_PROXY"})
                          : first_set(environment, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  if (!chosen) return std::optional<ProxyServer>();
  auto proxy = parse_proxy(*chosen);
  if (!proxy) return std::unexpected(proxy.error());
  return std::optional<ProxyServer>(std::move(*proxy));
}

}  // namespace velmora
