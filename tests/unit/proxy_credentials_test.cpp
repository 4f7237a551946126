#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/scoped_proxy_environment.hpp"
#include "shell/proxy_credentials.hpp"

namespace {

using velmora::shell::split_proxy_user_info;
using velmora::shell::without_proxy_credentials;

TEST(ProxyCredentials, TheUserInformationRunsToTheLastAt) {
  struct Case {
    std::string address;
    std::optional<std::string> user_info;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:3128", std::nullopt, "http://127.0.0.1:3128"},
      {"http://user:secret@127.0.0.1:3128", "user:secret", "http://127.0.0.1:3128"},
      {"http://user:pa@ss@127.0.0.1:3128", "user:pa@ss", "http://127.0.0.1:3128"},
      {"http://user:pa/ss@127.0.0.1:3128", "user:pa/ss", "http://127.0.0.1:3128"},
      {"user:pa ss@127.0.0.1:3128", "user:pa ss", "127.0.0.1:3128"},
      {"http://user:secret@[::1]:3128", "user:secret", "http://[::1]:3128"},
      {"http://@127.0.0.1:3128", "", "http://127.0.0.1:3128"},
      {"mailto@example.org://127.0.0.1", std::nullopt, "mailto@example.org://127.0.0.1"},
  };
  for (const auto& c : cases) {
    const auto parts = split_proxy_user_info(c.address);
    EXPECT_EQ(parts.user_info, c.user_info) << c.address;
    EXPECT_EQ(parts.rest, c.rest) << c.address;
  }
}

TEST(ProxyCredentials, MessagesLoseTheProxysUserInformationAndNothingElse) {
  struct Case {
    std::string label;
    std::vector<std::string> addresses;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // What libcurl 7.88 writes for addresses it cannot use: the variable's value, quoted whole.
      {"libcurl, a password holding @",
       {"http://user:pa@ss@127.0.0.1:3128"},
       "Unsupported proxy syntax in 'http://user:pa@ss@127.0.0.1:3128'",
       "Unsupported proxy syntax in 'http://127.0.0.1:3128'"},
      {"libcurl, a password holding a blank",
       {"http://user:pa ss@127.0.0.1:3128"},
       "Unsupported proxy syntax in 'http://user:pa ss@127.0.0.1:3128'",
       "Unsupported proxy syntax in 'http://127.0.0.1:3128'"},
      {"libcurl, a port past 65535",
       {"http://user:secret@127.0.0.1:99999"},
       "Unsupported proxy syntax in 'http://user:secret@127.0.0.1:99999'",
       "Unsupported proxy syntax in 'http://127.0.0.1:99999'"},
      {"libcurl, no scheme",
       {"user:pa@ss@127.0.0.1:3128"},
       "Unsupported proxy syntax in 'user:pa@ss@127.0.0.1:3128'",
       "Unsupported proxy syntax in '127.0.0.1:3128'"},
      {"libcurl, a scheme it does not know",
       {"foo://user:secret@127.0.0.1:21"},
       "Unsupported proxy scheme for 'foo://user:secret@127.0.0.1:21'",
       "Unsupported proxy scheme for 'foo://127.0.0.1:21'"},
      {"libcurl, a password with /",
       {"http://user:pa/ss@127.0.0.1:3128"},
       "Unsupported proxy syntax in 'http://user:pa/ss@127.0.0.1:3128'",
       "Unsupported proxy syntax in 'http://127.0.0.1:3128'"},
      {"libcurl names only the host when it cannot resolve it",
       {"http://user:secret@nonexistent.invalid:3128"},
       "Could not resolve proxy: nonexistent.invalid",
       "Could not resolve proxy: nonexistent.invalid"},
      {"libcurl's message under our own words",
       {"http://user:pa@ss@127.0.0.1:3128"},
       "Erreur réseau: Unsupported proxy syntax in 'http://user:pa@ss@127.0.0.1:3128'",
       "Erreur réseau: Unsupported proxy syntax in 'http://127.0.0.1:3128'"},
      {"the updater's check, two endpoints, two variables",
       {"http://user:pa@ss@127.0.0.1:3128", "http://agent:autre secret@127.0.0.1:99999"},
       "update check failed: https://a.test/m.json: Unsupported proxy syntax in "
       "'http://user:pa@ss@127.0.0.1:3128'; https://b.test/m.json: Unsupported proxy syntax in "
       "'http://agent:autre secret@127.0.0.1:99999'",
       "update check failed: https://a.test/m.json: Unsupported proxy syntax in 'http://127.0.0.1:3128'; "
       "https://b.test/m.json: Unsupported proxy syntax in 'http://127.0.0.1:99999'"},
      {"the address with a scheme added to it",
       {"user:secret@127.0.0.1:99999"},
       "adresse de proxy invalide: http://user:secret@127.0.0.1:99999",
       "adresse de proxy invalide: http://127.0.0.1:99999"},
      // A parser that ends the user information at the first "@" or ":" shows the rest as the host.
      {"the password's tail read as part of the host",
       {"http://user:pa@ss@127.0.0.1:3128"},
       "connexion TCP à http://ss@127.0.0.1:3128: Host not found",
       "connexion TCP à http://127.0.0.1:3128: Host not found"},
      {"the password read as the port",
       {"http://us@er:secret@127.0.0.1:3128"},
       "Could not parse port ‘secret@127.0.0.1:3128’ in URI",
       "Could not parse port ‘127.0.0.1:3128’ in URI"},
      {"an IPv6 proxy", {"http://user:pa@ss@[::1]:3128"}, "'ss@[::1]:3128'", "'[::1]:3128'"},
      {"a tail elsewhere than before the host stays",
       {"http://user:pa@ss@127.0.0.1:3128"},
       "envoyé à jeanne.ss@example.fr",
       "envoyé à jeanne.ss@example.fr"},
      {"the name elsewhere than before the host stays",
       {"http://jeanne@p1.test:3128"},
       "compte jeanne@example.fr refusé par http://jeanne@p1.test:3128",
       "compte jeanne@example.fr refusé par http://p1.test:3128"},
      {"an address without user information changes nothing",
       {"http://127.0.0.1:3128"},
       "Unsupported proxy syntax in 'http://127.0.0.1:3128'",
       "Unsupported proxy syntax in 'http://127.0.0.1:3128'"},
      {"every occurrence",
       {"http://a:b@h:1"},
       "http://a:b@h:1 puis http://a:b@h:1",
       "http://h:1 puis http://h:1"},
      {"no proxy", {}, "Couldn't connect to server", "Couldn't connect to server"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(without_proxy_credentials(c.text, c.addresses), c.expected) << c.label;
}

TEST(ProxyCredentials, TheProcessEnvironmentNamesTheAddresses) {
  const velmora::testing::ScopedProxyEnvironment environment(
      {{"https_proxy", "http://user:pa@ss@127.0.0.1:3128"}, {"ALL_PROXY", "agent:s3cr3t@127.0.0.1:99999"}});
  EXPECT_EQ(without_proxy_credentials("'http://user:pa@ss@127.0.0.1:3128' 'agent:s3cr3t@127.0.0.1:99999'"),
            "'http://127.0.0.1:3128' '127.0.0.1:99999'");
}

}  // namespace
