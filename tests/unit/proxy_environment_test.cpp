#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <glib.h>

#include "../support/credential_pieces.hpp"
#include "proxy_environment.hpp"

namespace velmora {
namespace {

using Environment = std::map<std::string, std::string>;

EnvironmentReader reader(const Environment& values) {
  return [values](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// "direct", "host:port", or "error".
std::string route(std::string_view scheme, std::string_view host, const Environment& environment) {
  const auto proxy = proxy_for(scheme, host, reader(environment));
  if (!proxy) return "error";
  if (!*proxy) return "direct";
  return (*proxy)->host + ":" + std::to_string((*proxy)->port);
}

TEST(ProxyFromEnvironment, VariablesAreReadInLibcurlsOrder) {
  struct Case {
    std::string label;
    std::string scheme;
    Environment environment;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"nothing set", "https", {}, "direct"},
      {"https_proxy for https", "https", {{"https_proxy", "http://p1.test:3128"}}, "p1.test:3128"},
      {"the upper-case name when the lower-case one is unset",
       "https",
       {{"HTTPS_PROXY", "http://p2.test:3128"}},
       "p2.test:3128"},
      {"the lower-case name wins",
       "https",
       {{"https_proxy", "http://p1.test:1"}, {"HTTPS_PROXY", "http://p2.test:2"}},
       "p1.test:1"},
      {"an empty variable counts as unset",
       "https",
       {{"https_proxy", ""}, {"HTTPS_PROXY", "http://p2.test:2"}},
       "p2.test:2"},
      {"https_proxy is not for http", "http", {{"https_proxy", "http://p1.test:1"}}, "direct"},
      {"http_proxy for http", "http", {{"http_proxy", "http://p3.test:8080"}}, "p3.test:8080"},
      {"never HTTP_PROXY", "http", {{"HTTP_PROXY", "http://p3.test:8080"}}, "direct"},
      {"all_proxy when the scheme has none", "http", {{"all_proxy", "http://p4.test:1"}}, "p4.test:1"},
      {"ALL_PROXY last", "https", {{"ALL_PROXY", "http://p5.test:1"}}, "p5.test:1"},
      {"the scheme's own before all_proxy",
       "https",
       {{"all_proxy", "http://p4.test:1"}, {"HTTPS_PROXY", "http://p2.test:2"}},
       "p2.test:2"},
      {"no scheme means HTTP", "https", {{"https_proxy", "p6.test:3128"}}, "p6.test:3128"},
      {"no port means 1080", "https", {{"https_proxy", "http://p6.test/"}}, "p6.test:1080"},
      {"an IPv6 proxy", "https", {{"https_proxy", "http://[::1]:3128"}}, "::1:3128"},
      {"no_proxy names the host",
       "https",
       {{"https_proxy", "p1.test:1"}, {"no_proxy", "ent.test"}},
       "direct"},
      {"NO_PROXY when no_proxy is unset",
       "https",
       {{"https_proxy", "p1.test:1"}, {"NO_PROXY", "ent.test"}},
       "direct"},
      {"an empty no_proxy counts as unset",
       "https",
       {{"https_proxy", "p1.test:1"}, {"no_proxy", ""}, {"NO_PROXY", "*"}},
       "direct"},
      {"no_proxy for another host",
       "https",
       {{"https_proxy", "p1.test:1"}, {"no_proxy", "other.test"}},
       "p1.test:1"},
      {"a SOCKS proxy is refused", "https", {{"https_proxy", "socks5://p1.test:1080"}}, "error"},
      {"a TLS proxy is refused", "https", {{"https_proxy", "https://p1.test:443"}}, "error"},
      {"a proxy address that does not parse", "https", {{"https_proxy", "http://p1.test:99999"}}, "error"},
      {"a proxy address without a host", "https", {{"https_proxy", "http://:3128"}}, "error"},
  };
  for (const auto& c : cases) EXPECT_EQ(route(c.scheme, "ent.test", c.environment), c.expected) << c.label;
}

TEST(ProxyFromEnvironment, NoProxyMatchesLikeLibcurl) {
  struct Case {
    std::string no_proxy;
    std::string host;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"*", "ent.example.org", true},
      {"*", "127.0.0.1", true},
      {"*,other.test", "ent.example.org", false},  // "*" counts alone only
      {"example.org", "example.org", true},
      {"example.org", "ent.example.org", true},
      {"example.org", "notexample.org", false},
      {"example.org", "example.org.evil.test", false},
      {".example.org", "ent.example.org", true},
      {".example.org", "example.org", true},
      {"example.org.", "ent.example.org", true},
      {"EXAMPLE.org", "Ent.Example.ORG", true},
      {"example.org", "ent.example.org.", true},
      {"ent.example.org", "example.org", false},
      {"a.test,example.org", "ent.example.org", true},
      {"a.test, b.test ,,example.org", "ent.example.org", true},
      {"a.test example.org", "ent.example.org", true},
      {"a.test,b.test", "ent.example.org", false},
      {".", "ent.example.org", false},
      {"", "ent.example.org", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.0/8", "127.0.0.1", true},
      {"10.0.0.0/8", "127.0.0.1", false},
      {"192.168.1.0/23", "192.168.0.7", true},
      {"192.168.1.0/24", "192.168.0.7", false},
      {"127.0.0.1/33", "127.0.0.1", false},
      {"localhost", "127.0.0.1", false},
      {"0.0.1", "127.0.0.1", false},  // an address is never matched as a name
      {"::1", "::1", true},
      {"fd00::/8", "fe80::1", false},
      {"127.0.0.1", "::1", false},
      // Networks, as libcurl 7.88 reads them (checked against it with a proxy and NO_PROXY).
      {"10.0.0.0/8", "10.1.2.3", true},
      {"10.0.0.0/8", "11.1.2.3", false},
      {"10.1.2.0/24", "10.1.2.3", true},
      {"10.1.2.2/31", "10.1.2.3", true},
      {"10.1.2.0/31", "10.1.2.3", false},
      {"10.1.2.3/32", "10.1.2.3", true},
      {"10.0.0.0/32", "10.1.2.3", false},
      {"x.test,10.0.0.0/8", "10.1.2.3", true},
      // "/0" is not every address: no bits means the whole address.
      {"0.0.0.0/0", "10.1.2.3", false},
      {"10.0.0.0/0", "10.1.2.3", false},
      {"10.1.2.3/0", "10.1.2.3", true},
      // The bits as atoi reads them: what follows the digits is ignored, no digits is 0.
      {"10.0.0.0/8x", "10.1.2.3", true},
      {"10.0.0.0/+8", "10.1.2.3", true},
      {"10.0.0.0/08", "10.1.2.3", true},
      {"10.1.2.0/24/8", "10.1.2.3", true},
      {"10.0.0.0/", "10.1.2.3", false},
      {"10.1.2.3/", "10.1.2.3", true},
      {"10.1.2.3/abc", "10.1.2.3", true},
      {"10.0.0.0/4294967304", "10.1.2.3", true},  // read as an int: 8
      {"10.1.2.3/4294967296", "10.1.2.3", true},  // 0
      // Past the width, or negative: nothing.
      {"10.0.0.0/33", "10.1.2.3", false},
      {"10.0.0.0/-8", "10.1.2.3", false},
      // Only a dotted IPv4 address is a network's base.
      {"10/8", "10.1.2.3", false},
      {"10.1.2.3.", "10.1.2.3", false},
      {"10.1.2.3:9", "10.1.2.3", false},
      {"::/0", "10.1.2.3", false},
      {"::ffff:10.1.2.3", "10.1.2.3", false},
      // A name is never matched against a network, nor an address pattern as a name.
      {"10.0.0.0/8", "ten.example", false},
      {"0.0.0.0/0", "ten.example", false},
      {"127.0.0.0/8", "localhost", false},
      // An IPv6 host is compared as a name: its own text only, without regard to case.
      {"fd00::1", "fd00::1", true},
      {"FD00::1", "fd00::1", true},
      {"fd00::1.", "fd00::1", true},
      {".fd00::1", "fd00::1", true},
      {"fd00:0::1", "fd00::1", false},
      {"fd00::/8", "fd00::1", false},
      {"fd00::/8", "fd12:3456::1", false},
      {"fd00::1/128", "fd00::1", false},
      {"fd00::1/0", "fd00::1", false},
      {"::/0", "fd00::1", false},
      {"fc00::/7", "fd00::1", false},
      {"10.0.0.0/8", "fd00::1", false},
      {"[fd00::1]", "fd00::1", false},
      // ... so an IPv4-mapped address matches the tail of its dotted part.
      {"2.3", "::ffff:10.1.2.3", true},
      {"10.1.2.3", "::ffff:10.1.2.3", false},
      {"::ffff:0:0/96", "::ffff:10.1.2.3", false},
      // An IPv4 address with a final dot is a name.
      {"1.2.3", "10.1.2.3.", true},
      {"10.1.2.3/32", "10.1.2.3.", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(no_proxy_matches(c.no_proxy, c.host), c.matches) << '"' << c.no_proxy << "\" for " << c.host;
}

TEST(ProxyFromEnvironment, CredentialsBecomeBasicAuthorizationAndStayOutOfLogs) {
  struct Case {
    std::string address;
    std::optional<std::string> authorization;
  };
  const std::vector<Case> cases = {
      {"http://p1.test:3128", std::nullopt},
      // "jeanne:s3cr3t"
      {"http://jeanne:s3cr3t@p1.test:3128", "Basic amVhbm5lOnMzY3IzdA=="},
      // Escapes are decoded: "jeanne:p@ss:w"
      {"http://jeanne:p%40ss%3Aw@p1.test:3128", "Basic amVhbm5lOnBAc3M6dw=="},
      // A name alone has an empty password: "jeanne:"
      {"http://jeanne@p1.test:3128", "Basic amVhbm5lOg=="},
  };
  for (const auto& c : cases) {
    const auto proxy = proxy_for("https", "ent.test", reader({{"https_proxy", c.address}}));
    ASSERT_TRUE(proxy && *proxy) << c.address;
    EXPECT_EQ((*proxy)->authorization, c.authorization) << c.address;
    EXPECT_EQ((*proxy)->shown, "http://p1.test:3128") << c.address;
  }
  const auto refused =
      proxy_for("https", "ent.test", reader({{"https_proxy", "socks5://jeanne:s3cr3t@p1.test"}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().find("s3cr3t"), std::string::npos) << refused.error();
}

// The address split where libcurl 7.88 splits it (as its own transfers read the same variables):
// an address stops at its first "/", "?" or "#", the host follows the first "@" before it.
TEST(ProxyFromEnvironment, TheAddressIsSplitWhereLibcurlSplitsIt) {
  struct Case {
    std::string address;
    std::string route;                       // "host:port" or "error"
    std::optional<std::string> credentials;  // "name:password", Basic
  };
  const std::vector<Case> cases = {
      {"http://p1.test:3128/x@y", "p1.test:3128", std::nullopt},
      {"http://p1.test:3128?x@y", "p1.test:3128", std::nullopt},
      {"http://p1.test:3128#x@y", "p1.test:3128", std::nullopt},
      {"http://jeanne:s3cr3t@p1.test:3128/x@y", "p1.test:3128", "jeanne:s3cr3t"},
      {"http://jeanne:Tr@mway/42@p1.test:3128", "mway:1080", "jeanne:Tr"},
      {"http://jeanne:Kiwi@Mango7?x@p1.test:3128", "Mango7:1080", "jeanne:Kiwi"},
      {"http://jeanne:8080/Pear8@p1.test:3128", "jeanne:8080", std::nullopt},
      {"jeanne:s3cr3t@p1.test:3128", "p1.test:3128", "jeanne:s3cr3t"},
      {"jeanne:8080", "jeanne:8080", std::nullopt},
      {"HTTP://P1.test:3128", "P1.test:3128", std::nullopt},
      {"http:/p1.test:3128", "p1.test:3128", std::nullopt},
      {"http://p1.test:", "p1.test:1080", std::nullopt},
      {"http://jeanne:a:b@p1.test:3128", "p1.test:3128", "jeanne:a:b"},
      {"http://:pw@p1.test:3128", "p1.test:3128", ":pw"},
      {"http://@p1.test:3128", "p1.test:3128", ":"},
      // What libcurl refuses: a blank, an "@" read into the host, a port read from the password.
      {"http://jeanne:s3c r3t@p1.test:3128", "error", std::nullopt},
      {"http://jeanne:s3c@r3t@p1.test:3128", "error", std::nullopt},
      {"http://jeanne:s3c/r3t@p1.test:3128", "error", std::nullopt},
      {"http://jeanne:s3c#r3t@p1.test:3128", "error", std::nullopt},
      {"http://p1.test:3128/a b", "error", std::nullopt},
      // libcurl guesses the scheme of "ftp.": not an HTTP proxy.
      {"ftp.p1.test:3128", "error", std::nullopt},
      // A control character in the name: libcurl drops the proxy and goes direct; the chat does not
      // connect.
      {"http://jeanne%0A:x@p1.test:3128", "error", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto proxy = proxy_for("https", "ent.test", reader({{"https_proxy", c.address}}));
    EXPECT_EQ(route("https", "ent.test", {{"https_proxy", c.address}}), c.route) << c.address;
    if (!proxy || !*proxy) continue;
    std::optional<std::string> expected;
    if (c.credentials) {
      gchar* encoded =
          g_base64_encode(reinterpret_cast<const guchar*>(c.credentials->data()), c.credentials->size());
      expected = "Basic " + std::string(encoded);
      g_free(encoded);
    }
    EXPECT_EQ((*proxy)->authorization, expected) << c.address;
  }
}

// The addresses libcurl refuses are refused here too, and no piece of their name or password
// reaches the message, which still names the proxy.
TEST(ProxyFromEnvironment, AnUnusableAddressIsRefusedWithoutItsCredentials) {
  struct Case {
    std::string variable;
    std::string address;
    std::string error;
  };
  const std::string invalid = "adresse de proxy invalide: ";
  const std::vector<Case> cases = {
      {"https_proxy", "http://agent:s3c@r3t@127.0.0.1:3128",
       invalid + "http://…127.0.0.1:3128 (Bad hostname)"},
      {"https_proxy", "http://agent:s3c r3t@127.0.0.1:3128",
       invalid + "http://…127.0.0.1:3128 (Bad password)"},
      {"HTTPS_PROXY", "http://agent:s3c/r3t@127.0.0.1:3128",
       invalid + "http://…127.0.0.1:3128 (Port number was not a decimal number between 0 and 65535)"},
      {"all_proxy", "http://age@nt:s3cr3t@127.0.0.1:3128",
       invalid + "http://…127.0.0.1:3128 (Port number was not a decimal number between 0 and 65535)"},
      {"ALL_PROXY", "agent:s3c@r3t@127.0.0.1:3128", invalid + "…127.0.0.1:3128 (Bad hostname)"},
      {"https_proxy", "http://agent:s3cr3t@127.0.0.1:99999",
       invalid + "http://…127.0.0.1:99999 (Port number was not a decimal number between 0 and 65535)"},
      {"https_proxy", "http://agent:s3cr3t%0D%0A@127.0.0.1:3128",
       invalid + "http://…127.0.0.1:3128 (URL decode error, most likely because of rubbish in the input)"},
      {"https_proxy", "socks5://agent:s3cr3t@127.0.0.1:1080",
       "proxy non pris en charge (HTTP seulement): socks5://…127.0.0.1:1080"},
  };
  for (const auto& c : cases) {
    const auto proxy = proxy_for("https", "ent.test", reader({{c.variable, c.address}}));
    ASSERT_FALSE(proxy) << c.address;
    EXPECT_EQ(proxy.error(), c.error) << c.address;
    EXPECT_EQ(
        testing::credential_pieces_in(proxy.error(), {"agent", "s3c@r3t", "s3c r3t", "s3c/r3t", "age@nt"}),
        std::vector<std::string>())
        << c.address;
  }
}

// The proxy's name, as the chat shows it, may be a piece of the password.
TEST(ProxyFromEnvironment, TheProxyIsShownWithoutAPieceOfTheCredentials) {
  const auto proxy =
      proxy_for("https", "ent.test", reader({{"https_proxy", "http://Vorn7:Kiwi@Mango7?x@p1.test:3128"}}));
  ASSERT_TRUE(proxy && *proxy);
  EXPECT_EQ((*proxy)->host, "Mango7");
  EXPECT_EQ((*proxy)->shown, "http://…:1080");
}

}  // namespace
}  // namespace velmora
