#include <gtest/gtest.h>

#include <curl/curl.h>

#include <map>
#include <string>
#include <vector>

#include "../support/credential_pieces.hpp"
#include "../support/scoped_proxy_environment.hpp"
#include "shell/proxy_credentials.hpp"
#include "shell/transfer_limits.hpp"

namespace {

using velmora::shell::without_proxy_credentials;
using velmora::testing::credential_pieces_in;

TEST(ProxyCredentials, MessagesLoseEveryPieceOfTheCredentials) {
  struct Case {
    std::string label;
    std::vector<std::string> addresses;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // What libcurl 7.88 writes: the host it reads after the first "@" of an address it stops at
      // the first "/" or "?", or before a port that is a piece of the password.
      {"libcurl's host, a piece of the password after \"@\" and before \"/\"",
       {"http://Vorn7:Tr@mWq9/42@127.0.0.1:3128"},
       "Could not resolve proxy: mWq9",
       "Could not resolve proxy: …"},
      {"libcurl's host, a piece of the password before \"?\"",
       {"http://Vorn7:Kiwi@Mango7?x@127.0.0.1:3128"},
       "Could not resolve proxy: Mango7",
       "Could not resolve proxy: …"},
      {"libcurl's host, the user name before a port-like password",
       {"http://Vorn7:8086/Pear8@127.0.0.1:3128"},
       "Could not resolve proxy: Vorn7",
       "Could not resolve proxy: …"},
      // ... and an address it refuses, quoted whole.
      {"an address libcurl refuses",
       {"http://agent:s3c@r3t@127.0.0.1:3128"},
       "Erreur réseau: Unsupported proxy syntax in 'http://agent:s3c@r3t@127.0.0.1:3128'",
       "Erreur réseau: Unsupported proxy syntax in 'http://…127.0.0.1:3128'"},
      {"no scheme",
       {"agent:s3c r3t@127.0.0.1:3128"},
       "in 'agent:s3c r3t@127.0.0.1:3128'",
       "in '…127.0.0.1:3128'"},
      {"a scheme libcurl does not know: no part of it is taken for granted",
       {"foo://user:secret@127.0.0.1:21"},
       "Unsupported proxy scheme for 'foo://user:secret@127.0.0.1:21'",
       "Unsupported proxy scheme for '…127.0.0.1:21'"},
      {"a short name and password",
       {"http://a:b@127.0.0.1:99999"},
       "'http://a:b@127.0.0.1:99999'",
       "'http://…127.0.0.1:99999'"},
      // GLib reads an address without a scheme as the scheme "Vorn7".
      {"GLib's warning",
       {"Vorn7:Clove6Anise@127.0.0.1:3128"},
       "Invalid proxy URI 'Vorn7:Clove6Anise@127.0.0.1:3128': Invalid URI ‘Vorn7:Clove6Anise@127.0.0.1:3128’",
       "Invalid proxy URI '…127.0.0.1:3128': Invalid URI ‘…127.0.0.1:3128’"},
      {"escaped, shown decoded",
       {"http://jeanne:p%40ss%3Aword@127.0.0.1:3128"},
       "Basic for jeanne:p@ss:word",
       "Basic for …"},
      {"escaped, shown as written",
       {"http://jeanne:p%40ss%3Aword@127.0.0.1:3128"},
       "'http://jeanne:p%40ss%3Aword@127.0.0.1:3128'",
       "'http://…127.0.0.1:3128'"},
      {"another case", {"http://Vorn7:Kiwi@Mango7?x@127.0.0.1:3128"}, "host mango7 of VORN7", "host … of …"},
      {"two addresses",
       {"http://agent:s3c@r3t@127.0.0.1:3128", "http://Vorn7:bruyere5 lande8@127.0.0.1:99999"},
       "a: 'http://agent:s3c@r3t@127.0.0.1:3128'; b: 'http://Vorn7:bruyere5 lande8@127.0.0.1:99999'",
       "a: 'http://…127.0.0.1:3128'; b: 'http://…127.0.0.1:99999'"},
      {"the name anywhere in the text",
       {"http://jeanne@p1.test:3128"},
       "compte jeanne@example.fr refusé par http://jeanne@p1.test:3128",
       "compte …example.fr refusé par http://…p1.test:3128"},
      // A run never cuts a UTF-8 character: "ũ" shares its second byte with "é".
      {"a run starting inside a character",
       {"http://agent:clé-été@127.0.0.1:3128"},
       "mot ũ-ét fin",
       "mot … fin"},
      {"a run ending inside a character", {"http://agent:abcé@127.0.0.1:3128"}, "xabcñ!", "x…!"},
      {"an address without user information changes nothing",
       {"http://proxy.test:3128"},
       "Could not resolve proxy: proxy.test",
       "Could not resolve proxy: proxy.test"},
      {"text sharing no piece stays",
       {"http://jeanne:s3cr3t@127.0.0.1:3128"},
       "Failed to connect to 127.0.0.1 port 3128 after 0 ms: Couldn't connect to server",
       "Failed to connect to 127.0.0.1 port 3128 after 0 ms: Couldn't connect to server"},
      {"no proxy", {}, "Couldn't connect to server", "Couldn't connect to server"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(without_proxy_credentials(c.text, c.addresses), c.expected) << c.label;
}

// Any piece of 4 characters or more of the name or password goes, whatever it holds, as written
// or decoded; a piece of fewer than 4 bytes, alone, stays.
TEST(ProxyCredentials, EveryPieceOfFourCharactersGoes) {
  const std::string user = "Vorn7";
  const std::string password = "Tr@mWq/42?#x y%41é:Z";
  const std::vector<std::string> addresses = {"http://" + user + ":" + password + "@127.0.0.1:3128"};
  for (const std::string& secret : {user, password, std::string("Tr@mWq/42?#x yAé:Z")}) {
    std::vector<std::string> characters;
    for (const char byte : secret) {
      if ((static_cast<unsigned char>(byte) & 0xC0) == 0x80)
        characters.back() += byte;
      else
        characters.emplace_back(1, byte);
    }
    for (std::size_t at = 0; at < characters.size(); ++at) {
      std::string piece;
      for (std::size_t end = at; end < characters.size(); ++end) {
        piece += characters[end];
        const std::string text = "<<" + piece + ">>";
        EXPECT_EQ(without_proxy_credentials(text, addresses), piece.size() < 4 ? text : "<<…>>") << piece;
      }
    }
  }
}

// The messages of libcurl itself, through the guard that ends every transfer of the program:
// libcurl cuts its message at 255 bytes, here before the host.
TEST(ProxyCredentials, LibcurlsOwnMessagesThroughTheTransferGuard) {
  std::string long_password;
  for (unsigned int seed = 7; long_password.size() < 300; seed = seed * 1103515245 + 12345)
    long_password += "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789"[(seed >> 16) % 57];
  struct Case {
    std::string address;
    std::vector<std::string> secrets;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"http://Vorn7:" + long_password + "@x@127.0.0.1:9",
       {"Vorn7", long_password + "@x"},
       "Unsupported proxy syntax in 'http://…"},
      {"Vorn7:Oak9 Elm@127.0.0.1:9", {"Vorn7", "Oak9 Elm"}, "Unsupported proxy syntax in '…127.0.0.1:9'"},
      {"http://Vorn7:Tr#mWq9@127.0.0.1:9",
       {"Vorn7", "Tr#mWq9"},
       "Unsupported proxy syntax in 'http://…127.0.0.1:9'"},
  };
  for (const auto& c : cases) {
    const velmora::testing::ScopedProxyEnvironment environment(
        std::map<std::string, std::string>{{"http_proxy", c.address}});
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    velmora::shell::TransferGuard guard({});
    guard.attach(easy);
    curl_easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1:9/");
    const CURLcode code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    const std::string message = guard.failure(code);
    EXPECT_EQ(message, c.expected) << c.address;
    EXPECT_EQ(credential_pieces_in(message, c.secrets), std::vector<std::string>()) << c.address;
  }
}

TEST(ProxyCredentials, TheProcessEnvironmentNamesTheAddresses) {
  const velmora::testing::ScopedProxyEnvironment environment(
      {{"https_proxy", "http://user:pa@ss@127.0.0.1:3128"},
       {"ALL_PROXY", "agent:s3cr3t@127.0.0.1:99999"},
       {"HTTP_PROXY", ""}});
  EXPECT_EQ(velmora::shell::proxy_addresses_from_environment(),
            (std::vector<std::string>{"http://user:pa@ss@127.0.0.1:3128", "agent:s3cr3t@127.0.0.1:99999"}));
  EXPECT_EQ(without_proxy_credentials("'http://user:pa@ss@127.0.0.1:3128' 'agent:s3cr3t@127.0.0.1:99999'"),
            "'http://…127.0.0.1:3128' '…127.0.0.1:99999'");
}

}  // namespace
