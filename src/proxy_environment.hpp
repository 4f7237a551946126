#pragma once

// The proxy a connection to the platform goes through, chosen from the environment
// the way libcurl chooses it for the platform's HTTP requests, so that connections
// made without libcurl (the chat WebSocket) go out where the others go:
//   - no_proxy (else NO_PROXY) naming the host: no proxy. "*" names every host; the
//     list is separated by commas or blanks; a name matches itself and every name
//     under it ("example.org" and ".example.org" both match "ent.example.org"),
//     without regard to case or a final dot; an IPv4 address matches an address or a
//     network ("10.0.0.0/8"; "/0" is the address alone, never every address); an IPv6
//     address is compared as a name, as libcurl 7.88 does ("fd00::/8" matches nothing);
//   - else https_proxy (else HTTPS_PROXY) for "https", http_proxy for "http" (never
//     HTTP_PROXY, which a web server's CGI environment may set from a request), and
//     all_proxy (else ALL_PROXY) when those are unset. An empty variable is unset.
// The proxy address is split by libcurl's own parser, as libcurl splits it: an HTTP
// proxy ("http://" may be left out; port 1080 when none is given), its name and
// password (%XX-decoded) become Basic credentials; an address libcurl refuses is
// refused ("http://user:pa ss@host", a port past 65535), one it reads otherwise than
// a person might is used as it reads it ("http://host:3128/x@y" is host:3128). No
// message holds a piece of the credentials (proxy_credentials.hpp).

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

struct ProxyServer {
  std::string host;  // without brackets
  std::uint16_t port = 0;
  std::optional<std::string> authorization;  // the Proxy-Authorization value ("Basic ...")
  std::string shown;                         // the proxy's address for logs, without user information
};

// One environment variable's value; none when it is unset.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_environment(const char* name);

// The proxy for a connection to `host` (without brackets) made for a platform
// address of `scheme` ("http" or "https"); none to connect directly. The error
// names a proxy address that cannot be used (not HTTP, refused by the parser).
std::expected<std::optional<ProxyServer>, std::string> proxy_for(
    std::string_view scheme, std::string_view host,
    const EnvironmentReader& environment = process_environment);

// Whether the no_proxy list names the host.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host);

}  // namespace velmora
