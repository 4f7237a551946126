// The platform client and the chat WebSocket behind a proxy named by the
// environment, as on a school network: over HTTPS every request goes through a
// CONNECT tunnel, whose own "200 Connection established" must not be taken for
// the platform's answer; the chat always tunnels.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../support/recorded_waits.hpp"
#include "../support/scoped_proxy_environment.hpp"
#include "../support/temp_config.hpp"
#include "chat_ws.hpp"
#include "config.hpp"
#include "dashboard.hpp"
#include "fake_platform.hpp"
#include "http_proxy.hpp"
#include "platform/memory_credential_store.hpp"
#include "routes_chat.hpp"
#include "session.hpp"
#include "shell/testing/fake_app.hpp"
#include "test_ca.hpp"
#include "theme.hpp"

namespace velmora {
namespace {

using fake::FakePlatform;
using fake::HttpProxy;
using namespace std::chrono_literals;
using testing::ScopedProxyEnvironment;

const auto kAccount = FakePlatform::demo_account();

void expect_full_dashboard(const SessionState& state) {
  std::ostringstream diagnostics;
  const auto dashboard = fetch_dashboard(state, local_now, diagnostics);
  ASSERT_TRUE(dashboard);
  EXPECT_FALSE(dashboard->notifications.empty());
  EXPECT_FALSE(dashboard->chat_rooms.empty());
}

TEST(PlatformThroughProxy, HttpsProxyTunnelsEveryRequestToTheTlsPlatform) {
  const auto directory =
      std::filesystem::temp_directory_path() / ("velmora-proxy-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const auto certificates = fake::make_test_certificates(directory.string());
  FakePlatform platform({.tls = certificates.tls()});
  platform.start();
  HttpProxy proxy;
  const ScopedProxyEnvironment environment({{"https_proxy", proxy.url()}});

  const auto client = PelmoClient::create(platform.url(), certificates.ca_file);
  ASSERT_TRUE(client);
  const auto answer = send_login_request(*client, kAccount.email, kAccount.password);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->status, 302);
  EXPECT_NE(client->cookie_header().value_or("").find("oneSessionId"), std::string::npos);
  const auto user = fetch_user_info(*client);
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_EQ(user->first_name, "Jeanne");

  SessionState state;
  state.replace(Session{*client, *user, platform.url()});
  expect_full_dashboard(state);
  EXPECT_TRUE(fetch_theme(*client).skin);

  // Each request had its own tunnel, and nothing reached the platform any other way.
  const auto seen = proxy.seen();
  EXPECT_EQ(seen.size(), platform.requests().size());
  for (const auto& line : seen) EXPECT_EQ(line, "CONNECT 127.0.0.1:" + std::to_string(platform.port()));
  platform.stop();
  std::filesystem::remove_all(directory);
}

TEST(PlatformThroughProxy, HttpProxyForwardsEveryRequestToThePlainPlatform) {
  FakePlatform platform;
  platform.start();
  HttpProxy proxy;
  const ScopedProxyEnvironment environment({{"http_proxy", proxy.url()}});
  platform::MemoryCredentialStore store;

  SessionState signed_in;
  const auto info = login(signed_in, store, platform.url(), kAccount.email, kAccount.password);
  ASSERT_TRUE(info) << info.error().message();
  SessionState restarted;
  ASSERT_TRUE(restore_session(restarted, store));
  expect_full_dashboard(restarted);
  EXPECT_TRUE(get_pelmo_theme(platform.url()).skin);

  const auto seen = proxy.seen();
  ASSERT_EQ(seen.size(), platform.requests().size());
  EXPECT_EQ(seen.front(), "POST " + platform.url() + "/auth/login");
  for (const auto& line : seen) EXPECT_NE(line.find(" " + platform.url() + "/"), std::string::npos) << line;
}

// A proxy address libcurl cannot use: libcurl quotes it whole, and the sign-in's message
// (the page's error line) names it without its name and password.
TEST(PlatformThroughProxy, AnUnusableProxyAddressIsNamedWithoutItsCredentials) {
  struct Case {
    std::string variable;
    std::string address;
    std::string shown;  // the address in the message
  };
  const std::vector<Case> cases = {
      {"http_proxy", "http://agent:s3c@r3t@127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"http_proxy", "http://agent:s3c r3t@127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"all_proxy", "http://agent:s3cr3t@127.0.0.1:99999", "http://127.0.0.1:99999"},
      {"ALL_PROXY", "agent:s3c@r3t@127.0.0.1:3128", "127.0.0.1:3128"},
      {"all_proxy", "http://agent:s3c/r3t@127.0.0.1:3128", "http://127.0.0.1:3128"},
  };
  FakePlatform platform;
  platform.start();
  platform::MemoryCredentialStore store;
  for (const auto& c : cases) {
    const ScopedProxyEnvironment environment(std::map<std::string, std::string>{{c.variable, c.address}});
    SessionState state;
    const auto info = login(state, store, platform.url(), kAccount.email, kAccount.password);
    ASSERT_FALSE(info) << c.address;
    EXPECT_EQ(info.error().message(), "Erreur réseau: Unsupported proxy syntax in '" + c.shown + "'")
        << c.address;
    for (const char* piece : {"agent", "s3c", "r3t"})
      EXPECT_EQ(info.error().to_json().find(piece), std::string::npos) << c.address;
  }
  EXPECT_TRUE(platform.requests().empty());
}

// "jeanne:s3cr3t", as a proxy that asks for a name and password expects it.
const std::string kProxyCredentials = "Basic amVhbm5lOnMzY3IzdA==";

class ChatThroughProxy : public ::testing::Test {
 protected:
  testing::TempConfigHome config_home;
  std::shared_ptr<shell::testing::FakeApp> app = shell::testing::FakeApp::create();
  std::shared_ptr<SessionState> sessions = std::make_shared<SessionState>();
  fake::TestCertificates certificates;

  void SetUp() override {
    app->manage(sessions);
    const auto directory = config_home.path() / "tls";
    std::filesystem::create_directories(directory);
    certificates = fake::make_test_certificates(directory.string());
    ::setenv("SSL_CERT_FILE", certificates.ca_file.c_str(), 1);  // the chat's roots
    // Calls are not announced, so no expiry shares the loop's recorded sleeps; the page still rings.
    UserPreferences prefs;
    prefs.notifications.videoconference = false;
    ASSERT_TRUE(write_preferences(prefs));
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  void hold_session(const std::string& server_url, const std::string& cookie) {
    auto client = PelmoClient::create(server_url);
    ASSERT_TRUE(client);
    client->restore_cookies(cookie);
    sessions->replace(Session{*client, *parse_user_info(R"({"userId":"u1"})"), server_url});
  }

  // Runs the chat task for `attempts` connection attempts; what it wrote.
  std::string run_chat(std::size_t attempts, std::vector<std::chrono::seconds>* waits = nullptr) {
    RecordedWaits recorded(attempts);
    ::testing::internal::CaptureStderr();
    chat_ws_loop(app, std::stop_token{}, recorded.clock());
    if (waits != nullptr) *waits = recorded.seconds();
    return ::testing::internal::GetCapturedStderr();
  }

  std::vector<std::string> incoming_calls() const { return app->payloads_of("incoming-call"); }
};

TEST_F(ChatThroughProxy, ConcurrencyACallRingsThroughTheProxysTunnelUnlessNoProxyNamesThePlatform) {
  struct Case {
    std::string label;
    bool tls;
    std::string variable;   // names the proxy
    std::string user_info;  // in the proxy's address
    std::optional<std::string> required_authorization;
    std::string no_proxy;
    bool through_proxy;
  };
  const std::vector<Case> cases = {
      {"wss through https_proxy", true, "https_proxy", "", std::nullopt, "", true},
      {"ws through http_proxy", false, "http_proxy", "", std::nullopt, "", true},
      {"credentials in the proxy's address", true, "https_proxy", "jeanne:s3cr3t@", kProxyCredentials, "",
       true},
      {"no_proxy names the platform", true, "https_proxy", "", std::nullopt, "ent.test, 127.0.0.1", false},
  };
  for (const auto& c : cases) {
    FakePlatform platform(
        {.tls = c.tls ? std::optional<fake::TlsFiles>(certificates.tls()) : std::optional<fake::TlsFiles>()});
    fake::ChatSocket chat(platform);
    platform.start();
    chat.script({{{R"({"event":"call-started","startedBy":"other","roomId":")" + c.label + R"("})"}},
                 fake::ChatScript::End::Close});
    HttpProxy proxy(c.required_authorization);
    std::string proxy_address = proxy.url();
    proxy_address.insert(std::string_view("http://").size(), c.user_info);
    std::map<std::string, std::string> environment = {{c.variable, proxy_address}};
    if (!c.no_proxy.empty()) environment["no_proxy"] = c.no_proxy;
    const ScopedProxyEnvironment scoped(environment);
    const std::string cookie = "oneSessionId=" + platform.open_session(kAccount);
    hold_session(platform.url(), cookie);

    const std::string err = run_chat(1);

    const std::string endpoint = "127.0.0.1:" + std::to_string(platform.port());
    const std::string connected = std::string("[chat-ws] connecté à ") + (c.tls ? "wss://" : "ws://") +
                                  endpoint + "/chat/ws" +
                                  (c.through_proxy ? " par le proxy " + proxy.url() : "");
    EXPECT_EQ(err, connected +
                       "\n[chat-ws] appel entrant sans notification (préférence ou heures calmes)\n"
                       "[chat-ws] connexion fermée par le serveur, reconnexion\n")
        << c.label;
    const auto calls = incoming_calls();
    ASSERT_FALSE(calls.empty()) << c.label;
    EXPECT_EQ(calls.back(), R"({"room_id":")" + c.label + R"(","label":"Conversation","voice_only":false})")
        << c.label;
    EXPECT_EQ(proxy.seen(),
              c.through_proxy ? std::vector<std::string>{"CONNECT " + endpoint} : std::vector<std::string>{})
        << c.label;
    const auto seen = chat.connections();
    ASSERT_EQ(seen.size(), 1u) << c.label;
    EXPECT_EQ(seen[0].cookie, cookie) << c.label;
  }
}

// The chat reads the proxy variables itself: an address libcurl would refuse is a failed attempt
// whose line names the proxy without its name and password (a parser that stopped at the first
// "@" would have tried the host "r3t@127.0.0.1").
TEST_F(ChatThroughProxy, AnUnusableProxyAddressIsAFailedAttemptNamedWithoutItsCredentials) {
  FakePlatform platform;
  platform.start();
  const std::string escapes =
      "[chat-ws] adresse de proxy invalide: l'identifiant ou le mot de passe de http://127.0.0.1:3128 "
      "contient un caractère à écrire en %XX (@, /, ?, #, espace)\n";
  struct Case {
    std::string variable;
    std::string address;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"http_proxy", "http://agent:s3c@r3t@127.0.0.1:3128", escapes},
      {"http_proxy", "http://agent:s3c r3t@127.0.0.1:3128", escapes},
      {"all_proxy", "agent:s3c@r3t@127.0.0.1:3128", escapes},
      {"ALL_PROXY", "http://agent:s3cr3t@127.0.0.1:99999",
       "[chat-ws] adresse de proxy invalide: Port ‘99999’ in URI is out of range\n"},
  };
  for (const auto& c : cases) {
    const ScopedProxyEnvironment scoped(std::map<std::string, std::string>{{c.variable, c.address}});
    hold_session(platform.url(), "oneSessionId=" + platform.open_session(kAccount));

    const std::string err = run_chat(1);

    EXPECT_EQ(err, c.line) << c.address;
    for (const char* piece : {"agent", "s3c", "r3t"})
      EXPECT_EQ(err.find(piece), std::string::npos) << c.address;
  }
  EXPECT_TRUE(platform.requests_to("/chat/ws").empty());
}

TEST_F(ChatThroughProxy, ConcurrencyARefusedTunnelIsAFailedAttemptWithTheProxysStatus) {
  FakePlatform platform;
  platform.start();
  fake::RefusingPort unreachable;
  struct Case {
    std::string label;
    std::optional<std::string> required_authorization;
    std::string server_url;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"the proxy wants credentials", kProxyCredentials, platform.url(), "407 Proxy Authentication Required"},
      {"the platform is out of the proxy's reach", std::nullopt, unreachable.url(), "502 Bad Gateway"},
  };
  for (const auto& c : cases) {
    HttpProxy proxy(c.required_authorization);
    const ScopedProxyEnvironment scoped({{"http_proxy", proxy.url()}});
    hold_session(c.server_url, "oneSessionId=" + platform.open_session(kAccount));
    std::vector<std::chrono::seconds> waits;

    const std::string err = run_chat(2, &waits);

    EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{3s, 6s})) << c.label;
    const std::string authority = c.server_url.substr(std::string_view("http://").size());
    const std::string refused =
        "[chat-ws] le proxy " + proxy.url() + " refuse le tunnel vers " + authority + ": " + c.status + "\n";
    EXPECT_EQ(err, refused + refused) << c.label;
    EXPECT_EQ(proxy.seen(), std::vector<std::string>(2, "CONNECT " + authority)) << c.label;
  }
  EXPECT_TRUE(platform.requests_to("/chat/ws").empty());
}

}  // namespace
}  // namespace velmora
