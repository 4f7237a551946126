#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "../support/manual_clock.hpp"
#include "../support/recorded_waits.hpp"
#include "../support/temp_config.hpp"
#include "../support/threads.hpp"
#include "../support/wait.hpp"
#include "chat_ws.hpp"
#include "commands.hpp"
#include "config.hpp"
#include "fake_platform.hpp"
#include "routes_chat.hpp"
#include "session.hpp"
#include "shell/testing/fake_app.hpp"
#include "shell/testing/plugin_harness.hpp"
#include "shell/text_encoding.hpp"
#include "test_ca.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using fake::ChatConnection;
using fake::ChatScript;
using shell::testing::FakeApp;
using Connections = std::vector<ChatConnection>;

std::string rooms_frame(const std::string& user_id) {
  return nlohmann::json{
      {"event", "rooms"},
      {"userId", user_id},
      {"rooms", {{{"_id", "r1"}, {"name", "Maths 4e"}}, {{"_id", "r2"}, {"title", "Profs"}}}}}
      .dump();
}

std::string call_frame(const std::string& by, const std::string& room, bool voice) {
  return nlohmann::json{{"event", "call-started"}, {"startedBy", by}, {"roomId", room}, {"voiceOnly", voice}}
      .dump();
}

std::vector<std::chrono::seconds> secs(std::initializer_list<int> values) {
  std::vector<std::chrono::seconds> out;
  for (int v : values) out.emplace_back(v);
  return out;
}

class ChatSocketTest : public ::testing::Test {
 protected:
  testing::TempConfigHome config_home;
  std::unique_ptr<fake::FakePlatform> platform;
  std::unique_ptr<fake::ChatSocket> chat;
  std::shared_ptr<FakeApp> app = FakeApp::create();
  std::shared_ptr<SessionState> sessions = std::make_shared<SessionState>();

  void SetUp() override {
    app->manage(sessions);
    start_platform({});
  }

  void start_platform(fake::FakePlatformOptions options) {
    platform = std::make_unique<fake::FakePlatform>(std::move(options));
    chat = std::make_unique<fake::ChatSocket>(*platform);
    platform->start();
  }

  // Signs in on the fake platform by putting its session cookie into a new session.
  std::string sign_in(const std::string& server_url) {
    const auto account = fake::FakePlatform::demo_account();
    const std::string cookie = "oneSessionId=" + platform->open_session(account);
    auto client = PelmoClient::create(server_url);
    EXPECT_TRUE(client) << client.error().message();
    client->restore_cookies(cookie);
    auto user = parse_user_info(account.user.dump());
    sessions->replace(Session{*client, *user, server_url});
    return cookie;
  }

  std::vector<std::string> incoming_calls() const { return app->payloads_of("incoming-call"); }
};

TEST_F(ChatSocketTest, ConcurrencyAnnouncesCallsOfOthersWithTheRoomLabel) {
  chat->script({{{call_frame("me", "r2", false)},
                 {rooms_frame("me")},
                 {call_frame("me", "r1", false)},
                 {call_frame("other", "r1", true)},
                 {"not json"},
                 {call_frame("other", "unknown", false)}},
                ChatScript::End::Hold});
  const std::string cookie = sign_in(platform->url());
  ::testing::internal::CaptureStderr();
  std::jthread loop([&](std::stop_token stop) { chat_ws_loop(app, stop); });
  ASSERT_TRUE(app->wait_for([&] { return incoming_calls().size() == 3; }, testing::wait_bound()));
  loop.request_stop();
  loop.join();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(incoming_calls(), (std::vector<std::string>{
                                  R"({"room_id":"r2","label":"Conversation","voice_only":false})",
                                  R"({"room_id":"r1","label":"Maths 4e","voice_only":true})",
                                  R"({"room_id":"unknown","label":"Conversation","voice_only":false})",
                              }));
  EXPECT_EQ(app->notifications().at(1).title, "📞 Appel vocal entrant");
  EXPECT_EQ(app->notifications().at(1).body, "Maths 4e");
  const auto seen = chat->connections();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].cookie, cookie);
  EXPECT_TRUE(seen[0].accepted);
  EXPECT_EQ(err, "[chat-ws] connecté à ws://127.0.0.1:" + std::to_string(platform->port()) + "/chat/ws\n");
  ASSERT_TRUE(chat->wait_until([](const Connections& c) { return c[0].ended; }));
}

TEST_F(ChatSocketTest, ConcurrencyBackOffWhileRefused) {
  chat->refuse(403);
  sign_in(platform->url() + "/some/path?x=1");
  RecordedWaits recorded(8);
  ::testing::internal::CaptureStderr();
  chat_ws_loop(app, std::stop_token{}, recorded.clock());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(recorded.seconds(), secs({3, 6, 12, 24, 48, 60, 60, 60}));
  EXPECT_EQ(chat->connections().size(), 8u);
  // One line per failure, each with the WebSocket client's message.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 8);
  EXPECT_EQ(err.rfind("[chat-ws] ", 0), 0u);
  EXPECT_EQ(err.find("connecté"), std::string::npos);
}

TEST_F(ChatSocketTest, ConcurrencyBackOffAfterWaitingForASession) {
  chat->refuse(500);
  RecordedWaits recorded(6, [&](std::size_t count) {
    if (count == 2) sign_in(platform->url());
  });
  chat_ws_loop(app, std::stop_token{}, recorded.clock());
  EXPECT_EQ(recorded.seconds(), secs({5, 5, 10, 20, 40, 60}));
}

TEST_F(ChatSocketTest, ConcurrencyReconnectsAfterCleanCloseAndBacksOffAfterDrop) {
  chat->script({{}, ChatScript::End::Close});
  sign_in(platform->url());
  RecordedWaits closes(3);
  ::testing::internal::CaptureStderr();
  chat_ws_loop(app, std::stop_token{}, closes.clock());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(closes.seconds(), secs({3, 3, 3}));
  const std::string connected = "[chat-ws] connecté à ws://127.0.0.1:" + std::to_string(platform->port()) +
                                "/chat/ws\n[chat-ws] connexion fermée par le serveur, reconnexion\n";
  EXPECT_EQ(err, connected + connected + connected);

  chat->script({{}, ChatScript::End::Drop});
  RecordedWaits drops(4);
  chat_ws_loop(app, std::stop_token{}, drops.clock());
  EXPECT_EQ(drops.seconds(), secs({3, 6, 12, 24}));
}

TEST_F(ChatSocketTest, UnexpectedSchemeIsRetriedAfterTheBackOff) {
  // The session keeps the address as typed; only the client's copy had to parse as a web address.
  auto client = PelmoClient::create(platform->url());
  client->restore_cookies("oneSessionId=x");
  sessions->replace(Session{*client, *parse_user_info(R"({"userId":"u"})"), "mailto:someone@example.org"});
  RecordedWaits recorded(2);
  ::testing::internal::CaptureStderr();
  chat_ws_loop(app, std::stop_token{}, recorded.clock());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[chat-ws] schéma d'URL inattendu: mailto:someone@example.org\n"
            "[chat-ws] schéma d'URL inattendu: mailto:someone@example.org\n");
  EXPECT_EQ(recorded.seconds(), secs({3, 6}));
  EXPECT_TRUE(chat->connections().empty());
}

// The address parser escapes a byte that is not UTF-8; the line is still cut at the bound.
TEST_F(ChatSocketTest, ALogLineQuotingALongAddressIsBounded) {
  auto client = PelmoClient::create(platform->url());
  client->restore_cookies("oneSessionId=x");
  const std::string address = "foo://ent.example/\xFF" + std::string(100'000, 'a');
  sessions->replace(Session{*client, *parse_user_info(R"({"userId":"u"})"), address});
  RecordedWaits recorded(1);
  ::testing::internal::CaptureStderr();
  chat_ws_loop(app, std::stop_token{}, recorded.clock());
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string whole =
      "[chat-ws] schéma d'URL inattendu: foo://ent.example/%FF" + std::string(100'000, 'a');
  // The start, "… [N octets non écrits]" with N of five digits and the line feed fill the line.
  const std::size_t kept = shell::kLineBound - std::string_view("… [12345 octets non écrits]\n").size();
  EXPECT_EQ(err,
            whole.substr(0, kept) + "… [" + std::to_string(whole.size() - kept) + " octets non écrits]\n");
  EXPECT_EQ(err.size(), shell::kLineBound);
}

TEST_F(ChatSocketTest, ConcurrencyConnectionEndsWhenTheSessionIsSignedOutOrReplaced) {
  // The server keeps the connection open and only reads: it sees the client leave.
  chat->script({{{rooms_frame("me")}}, ChatScript::End::Hold});
  sign_in(platform->url());
  testing::ManualClock manual(testing::at(2026, 3, 16, 10, 0));
  std::jthread loop([&](std::stop_token stop) { chat_ws_loop(app, stop, manual.clock()); });
  ASSERT_TRUE(chat->wait_until([](const Connections& c) { return c.size() == 1; }));
  sessions->clear();
  ASSERT_TRUE(chat->wait_until([](const Connections& c) { return c[0].ended; }));
  ASSERT_TRUE(manual.wait_for_sleepers(1));
  EXPECT_EQ(manual.requested_sleeps(), secs({3}));
  manual.advance(3s);  // no session now: the task waits 5 s
  ASSERT_TRUE(testing::wait_until([&] { return manual.requested_sleeps().size() == 2; }));
  EXPECT_EQ(manual.requested_sleeps().back(), 5s);

  // A new sign-in gets its own connection, which a later sign-in replaces in turn.
  const std::string first = sign_in(platform->url());
  manual.advance(5s);
  ASSERT_TRUE(chat->wait_until([](const Connections& c) { return c.size() == 2; }));
  const std::string second = sign_in(platform->url());
  ASSERT_TRUE(chat->wait_until([](const Connections& c) { return c[1].ended; }));
  ASSERT_TRUE(testing::wait_until([&] { return manual.requested_sleeps().size() == 3; }));
  manual.advance(60s);
  ASSERT_TRUE(chat->wait_until([](const Connections& c) { return c.size() == 3; }));
  EXPECT_EQ(chat->connections()[1].cookie, first);
  EXPECT_EQ(chat->connections()[2].cookie, second);
  loop.request_stop();
  loop.join();
  EXPECT_TRUE(incoming_calls().empty());
}

TEST_F(ChatSocketTest, ConcurrencyStopEndsAnOpenConnectionAtOnce) {
  sign_in(platform->url());
  std::jthread loop([&](std::stop_token stop) { chat_ws_loop(app, stop); });
  ASSERT_TRUE(chat->wait_until([](const Connections& c) { return c.size() == 1; }));
  loop.request_stop();
  loop.join();
  ASSERT_TRUE(chat->wait_until([](const Connections& c) { return c[0].ended; }));
}

TEST_F(ChatSocketTest, ConcurrencyTlsWithTheTestAuthority) {
  const auto dir = config_home.path() / "tls";
  std::filesystem::create_directories(dir);
  const auto certificates = fake::make_test_certificates(dir.string());
  fake::FakePlatformOptions options;
  options.tls = certificates.tls();
  start_platform(options);
  chat->script({{{rooms_frame("me")}, {call_frame("other", "r2", false)}}, ChatScript::End::Close});
  sign_in(platform->url());
  ASSERT_EQ(platform->url().rfind("https://", 0), 0u);

  // Without the test authority among the roots the handshake is refused by the client.
  RecordedWaits untrusted(1);
  ::testing::internal::CaptureStderr();
  chat_ws_loop(app, std::stop_token{}, untrusted.clock());
  const std::string refused = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(refused.find("certificate verify failed"), std::string::npos) << refused;
  EXPECT_TRUE(incoming_calls().empty());

  ::setenv("SSL_CERT_FILE", certificates.ca_file.c_str(), 1);  // OpenSSL's own root location
  RecordedWaits trusted(1);
  ::testing::internal::CaptureStderr();
  chat_ws_loop(app, std::stop_token{}, trusted.clock());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(err, "[chat-ws] connecté à wss://127.0.0.1:" + std::to_string(platform->port()) +
                     "/chat/ws\n[chat-ws] connexion fermée par le serveur, reconnexion\n");
  EXPECT_EQ(incoming_calls(),
            std::vector<std::string>{R"({"room_id":"r2","label":"Profs","voice_only":false})"});
}

TEST_F(ChatSocketTest, LogLinesShowTheServerAddressWithoutUserInformation) {
  chat->script({{}, ChatScript::End::Close});
  const std::string port = std::to_string(platform->port());
  sign_in("http://jeanne:s3cr3t@127.0.0.1:" + port + "/ent/");
  RecordedWaits connected(1);
  ::testing::internal::CaptureStderr();
  chat_ws_loop(app, std::stop_token{}, connected.clock());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[chat-ws] connecté à ws://127.0.0.1:" + port +
                "/chat/ws\n[chat-ws] connexion fermée par le serveur, reconnexion\n");

  auto client = PelmoClient::create(platform->url());
  client->restore_cookies("oneSessionId=x");
  sessions->replace(
      Session{*client, *parse_user_info(R"({"userId":"u"})"), "foo://jeanne:s3cr3t@ent.example/x"});
  RecordedWaits refused(1);
  ::testing::internal::CaptureStderr();
  chat_ws_loop(app, std::stop_token{}, refused.clock());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[chat-ws] schéma d'URL inattendu: foo://ent.example/x\n");
}

TEST_F(ChatSocketTest, ConcurrencyAMessageOverTheLimitEndsTheConnectionAndTheTaskReconnects) {
  // Calls are not announced, so their expiries do not share the loop's recorded sleeps; the page still rings.
  UserPreferences prefs;
  prefs.notifications.videoconference = false;
  ASSERT_TRUE(write_preferences(prefs));
  const auto padded_call = [](const std::string& room, std::size_t size) {
    auto message = nlohmann::json::parse(call_frame("other", room, false));
    message["padding"] = "";
    message["padding"] = std::string(size - message.dump().size(), ' ');
    return message.dump();
  };
  const std::string at_limit = padded_call("at-limit", chat_message_limit);
  const std::string over_limit = padded_call("over-limit", chat_message_limit + 1);
  ASSERT_EQ(at_limit.size(), chat_message_limit);
  chat->script({{{at_limit}, {over_limit}, {call_frame("other", "after", false)}}, ChatScript::End::Hold});
  sign_in(platform->url());
  RecordedWaits recorded(2);
  ::testing::internal::CaptureStderr();
  chat_ws_loop(app, std::stop_token{}, recorded.clock());
  const std::string err = ::testing::internal::GetCapturedStderr();

  // Each connection reads the call of exactly the limit, then fails on the larger one and is left.
  EXPECT_EQ(recorded.seconds(), secs({3, 6}));
  const auto connections = chat->connections();
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(incoming_calls(), std::vector<std::string>(
                                  2, R"({"room_id":"at-limit","label":"Conversation","voice_only":false})"));
  std::vector<std::string> failures;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("connecté à") == std::string::npos && line.find("appel entrant") == std::string::npos)
      failures.push_back(line);
  }
  ASSERT_EQ(failures.size(), 2u) << err;
  EXPECT_EQ(failures[0], failures[1]);
  EXPECT_GT(failures[0].size(), std::string("[chat-ws] ").size()) << "the WebSocket client's message";
  ASSERT_TRUE(
      chat->wait_until([](const Connections& c) { return c.size() == 2 && c[0].ended && c[1].ended; }));
}

TEST_F(ChatSocketTest, ConcurrencyAFloodOfCallsCostsOneTimerAndTheNextCommandAnswers) {
  constexpr std::size_t kCalls = 2000;
  ChatScript script{{{rooms_frame("me")}}, ChatScript::End::Hold};
  for (std::size_t i = 0; i < kCalls; ++i) script.frames.push_back({call_frame("other", "r1", i % 2 == 0)});
  chat->script(std::move(script));
  sign_in(platform->url());
  const std::size_t threads_before = testing::thread_count();
  ::testing::internal::CaptureStderr();
  std::jthread loop([&](std::stop_token stop) { chat_ws_loop(app, stop); });
  ASSERT_TRUE(app->wait_for([&] { return app->notifications().size() == kCalls; }, 120s));

  // Every call rang and waits for its indicator's expiry: all on the one task they started.
  EXPECT_EQ(incoming_calls().size(), kCalls);
  EXPECT_EQ(app->spawned_count(), 1u);
  // Besides that task: the loop, the server's side of the connection and the resolver's thread.
  EXPECT_LE(testing::thread_count(), threads_before + 8);

  auto responder = std::make_shared<shell::testing::RecordingResponder>();
  shell::Invocation call{"current_session", nlohmann::json::object(), app, responder};
  ASSERT_TRUE(dispatch_command(call));
  const auto answer = responder->wait();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(nlohmann::json::parse(answer->json_text)["server_url"], platform->url());

  loop.request_stop();
  loop.join();
  ::testing::internal::GetCapturedStderr();
  app->stop_tasks();  // ends the timer's wait
}

}  // namespace
}  // namespace velmora
