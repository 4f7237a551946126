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

#include "../support/credential_pieces.hpp"
#include "../support/proxy_credential_forms.hpp"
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

// Proxy addresses whose name and password libcurl reads elsewhere than meant, or quotes: the
// sign-in's message (the page's error line) says what went wrong with no piece of them.
TEST(PlatformThroughProxy, NoPieceOfTheProxysCredentialsInTheSignInsMessage) {
  FakePlatform platform;
  platform.start();
  fake::RefusingPort closed;
  const std::string port = closed.url().substr(closed.url().rfind(':') + 1);
  platform::MemoryCredentialStore store;
  for (const auto& form : testing::proxy_credential_forms()) {
    const auto c = testing::with_closed_port(form, port);
    const ScopedProxyEnvironment environment(c.environment);
    SessionState state;
    const auto info = login(state, store, platform.url(), kAccount.email, kAccount.password);
    ASSERT_FALSE(info) << c.label;
    EXPECT_TRUE(info.error().message().starts_with("Erreur réseau: " + c.http_failure))
        << c.label << ": " << info.error().message();
    EXPECT_EQ(testing::credential_pieces_in(info.error().to_json(), c.secrets), std::vector<std::string>())
        << c.label;
  }
  EXPECT_TRUE(platform.requests().empty());
}

// A filtering proxy's refusal may name the user it authenticated, even quote the password: the
// chat-room line quoting that answer keeps the rest of it, and no piece of either, however long.
TEST(PlatformThroughProxy, NoPieceOfTheProxysCredentialsInALineQuotingAnAnswer) {
  FakePlatform platform;
  platform.start();
  HttpProxy proxy("Basic VnE3WG9ybjpPbThyN0Z6M2w0c2U=");  // "Vq7Xorn:Om8r7Fz3l4se"
  const std::vector<std::string> secrets = {"Vq7Xorn", "Om8r7Fz3l4se"};
  const ScopedProxyEnvironment environment(
      {{"http_proxy",
        "http://Vq7Xorn:Om8r7Fz3l4se@" + proxy.url().substr(std::string_view("http://").size())}});
  const auto client = PelmoClient::create(platform.url());
  ASSERT_TRUE(client);
  ASSERT_TRUE(send_login_request(*client, kAccount.email, kAccount.password));
  const std::string get_line = "[chat] GET " + platform.url() + "/chat/rooms\n";
  const std::string page =
      "<html><p>/chat/rooms est bloquée pour l'utilisateur Vq7Xorn (mot de passe Om8r7Fz3l4se).</p></html>";
  std::string long_page;
  while (long_page.size() < (4 << 20)) long_page += page;

  fake::Script refused;
  refused.status = 403;
  refused.body = page;
  platform.script("GET", "/chat/rooms", refused);
  std::ostringstream diagnostics;
  EXPECT_TRUE(fetch_chat_rooms(*client, diagnostics).empty());
  EXPECT_EQ(diagnostics.str(),
            get_line +
                "[chat] -> 403 Forbidden: <html><p>/chat/rooms est bloquée pour l'utilisateur "
                "… (mot de passe …).</p></html>\n");

  refused.body = long_page;
  platform.script("GET", "/chat/rooms", refused);
  diagnostics.str("");
  EXPECT_TRUE(fetch_chat_rooms(*client, diagnostics).empty());
  const std::string line = diagnostics.str().substr(get_line.size());
  EXPECT_TRUE(
      line.starts_with("[chat] -> 403 Forbidden: <html><p>/chat/rooms est bloquée pour l'utilisateur … ("))
      << line.substr(0, 200);
  EXPECT_TRUE(line.ends_with(" octets non écrits]\n")) << line.substr(line.size() - 200);
  EXPECT_EQ(testing::credential_pieces_in(diagnostics.str(), secrets), std::vector<std::string>());
  EXPECT_EQ(proxy.seen().size(), 3u);  // the sign-in and the two lists of rooms went through it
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

// The chat reads the proxy variables itself and splits an address as libcurl does: an address
// libcurl refuses is a failed attempt, and one it reads otherwise than meant goes where libcurl
// would go; no line holds a piece of the name or password.
TEST_F(ChatThroughProxy, NoPieceOfTheProxysCredentialsInTheChatsLines) {
  FakePlatform platform;
  platform.start();
  fake::RefusingPort closed;
  const std::string port = closed.url().substr(closed.url().rfind(':') + 1);
  const std::string invalid = "[chat-ws] adresse de proxy invalide: ";
  const std::string port_number = " (Port number was not a decimal number between 0 and 65535)\n";
  const std::map<std::string, std::string> lines = {
      // libcurl's host, a piece of the password, is looked up.
      {"AtAndSlashInThePassword", "[chat-ws] Host not found (authoritative)\n"},
      {"QuestionMarkAfterAnAt", "[chat-ws] Host not found (authoritative)\n"},
      {"APortLikePassword", "[chat-ws] Host not found (authoritative)\n"},
      {"A300CharacterPassword", invalid + "http://…127.0.0.1:" + port + " (Bad hostname)\n"},
      {"NoSchemeAColonAndABlankInTwoVariables", "[chat-ws] Connection refused\n"},
      {"EscapedCredentials", invalid + "http://…127.0.0.1:99999" + port_number},
      {"AHashInThePassword", invalid + "http://…127.0.0.1:" + port + port_number},
      {"AnAtInThePassword", invalid + "http://…127.0.0.1:" + port + " (Bad hostname)\n"},
      {"ABlankInThePassword", invalid + "http://…127.0.0.1:" + port + " (Bad password)\n"},
      {"APortPast65535WithoutAScheme", invalid + "…127.0.0.1:99999" + port_number},
      {"TwoProxiesTwoPasswords", invalid + "http://…127.0.0.1:" + port + " (Bad hostname)\n"},
  };
  for (const auto& form : testing::proxy_credential_forms()) {
    const auto c = testing::with_closed_port(form, port);
    const ScopedProxyEnvironment scoped(c.environment);
    hold_session(platform.url(), "oneSessionId=" + platform.open_session(kAccount));

    const std::string err = run_chat(1);

    EXPECT_EQ(err, lines.at(c.label)) << c.label;
    EXPECT_EQ(testing::credential_pieces_in(err, c.secrets), std::vector<std::string>()) << c.label;
  }
  EXPECT_TRUE(platform.requests_to("/chat/ws").empty());
}

// libcurl's own requests and the chat read an address alike: both reach the proxy that wants
// these credentials, where a reading of the user information up to the last "@" would not.
TEST_F(ChatThroughProxy, TheChatAndLibcurlSplitAnAddressAlike) {
  const std::vector<std::string> forms = {
      "http://jeanne:s3cr3t@{proxy}/x@y", "http://jeanne:s3cr3t@{proxy}?x@y", "jeanne:s3cr3t@{proxy}",
      "HTTP://jeanne:s3cr3t@{proxy}",     "http://%6Aeanne:s3%63r3t@{proxy}",
  };
  for (const auto& form : forms) {
    FakePlatform platform;
    fake::ChatSocket chat(platform);
    platform.start();
    chat.script(
        {{{R"({"event":"call-started","startedBy":"other","roomId":"r1"})"}}, fake::ChatScript::End::Close});
    HttpProxy proxy(kProxyCredentials);
    std::string address = form;
    address.replace(address.find("{proxy}"), 7, proxy.url().substr(std::string_view("http://").size()));
    const ScopedProxyEnvironment scoped({{"http_proxy", address}});

    platform::MemoryCredentialStore store;
    SessionState signed_in;
    const auto info = login(signed_in, store, platform.url(), kAccount.email, kAccount.password);
    EXPECT_TRUE(info) << form << ": " << info.error().message();
    hold_session(platform.url(), "oneSessionId=" + platform.open_session(kAccount));
    run_chat(1);

    EXPECT_FALSE(incoming_calls().empty()) << form;
    const auto seen = proxy.seen();
    ASSERT_FALSE(seen.empty()) << form;
    EXPECT_EQ(seen.front(), "POST " + platform.url() + "/auth/login") << form;
    EXPECT_EQ(seen.back(), "CONNECT 127.0.0.1:" + std::to_string(platform.port())) << form;
  }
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
