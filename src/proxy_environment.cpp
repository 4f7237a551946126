#include "proxy_environment.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <vector>

#include "shell/proxy_credentials.hpp"

namespace velmora {

namespace {

constexpr std::uint16_t default_proxy_port = 1080;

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

std::string basic_credentials(const std::string& user, const std::string& password) {
  const std::string pair = user + ":" + password;
  const std::unique_ptr<char, decltype(&g_free)> encoded(
      g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size()), g_free);
  return "Basic " + std::string(encoded.get());
}

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// One part of a parsed address; none when the address has none.
std::expected<std::optional<std::string>, CURLUcode> url_part(const CurlUrl& url, CURLUPart part,
                                                              unsigned int flags) {
  char* value = nullptr;
  const CURLUcode code = curl_url_get(url.get(), part, &value, flags);
  if (code == CURLUE_NO_PORT || code == CURLUE_NO_USER || code == CURLUE_NO_PASSWORD)
    return std::optional<std::string>();
  if (code != CURLUE_OK) return std::unexpected(code);
  std::string text(value);
  curl_free(value);
  return text;
}

// The proxy address split by libcurl's own URL parser with the flags of libcurl's proxy setting
// (any scheme; one guessed when there is none), so the chat goes where the platform's requests
// go: "http://host:3128/x@y" is host:3128, "http://user:Tr@mway/42@host" is "mway" with the
// password "Tr". Messages name the address without the credentials of any of `addresses`.
std::expected<ProxyServer, std::string> parse_proxy(const std::string& address,
                                                    const std::vector<std::string>& addresses) {
  const auto invalid = [&](CURLUcode code) {
    return std::unexpected(
        "adresse de proxy invalide: " + shell::without_proxy_credentials(address, addresses) + " (" +
        curl_url_strerror(code) + ")");
  };
  const CurlUrl url(curl_url(), curl_url_cleanup);
  if (!url) return invalid(CURLUE_OUT_OF_MEMORY);
  if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, address.c_str(),
                                          CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
      code != CURLUE_OK)
    return invalid(code);
  const auto scheme = url_part(url, CURLUPART_SCHEME, 0);
  const auto host = url_part(url, CURLUPART_HOST, CURLU_URLDECODE);
  const auto port = url_part(url, CURLUPART_PORT, 0);
  // A control character in the name or password fails its decoding: libcurl then drops the
  // proxy without a word and goes direct, the chat does not connect.
  const auto user = url_part(url, CURLUPART_USER, CURLU_URLDECODE);
  const auto password = url_part(url, CURLUPART_PASSWORD, CURLU_URLDECODE);
  for (const auto* part : {&scheme, &host, &port, &user, &password}) {
    if (!*part) return invalid(part->error());
  }
  if (!same_text_ignoring_case(scheme->value_or(""), "http")) {
    return std::unexpected("proxy non pris en charge (HTTP seulement): " +
                           shell::without_proxy_credentials(address, addresses));
  }
  ProxyServer proxy;
  proxy.host = host->value_or("");
  if (proxy.host.starts_with('[')) proxy.host = proxy.host.substr(1, proxy.host.size() - 2);
  proxy.port = default_proxy_port;
  if (*port) std::from_chars(port->value().data(), port->value().data() + port->value().size(), proxy.port);
  proxy.shown = shell::without_proxy_credentials(
      "http://" + host->value_or("") + ":" + std::to_string(proxy.port), addresses);
  if (*user || *password) proxy.authorization = basic_credentials(user->value_or(""), password->value_or(""));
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
  auto proxy = parse_proxy(*chosen, shell::proxy_addresses(environment));
  if (!proxy) return std::unexpected(proxy.error());
  return std::optional<ProxyServer>(std::move(*proxy));
}

}  // namespace velmora
