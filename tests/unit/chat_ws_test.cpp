#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../support/temp_config.hpp"
#include "chat_ws.hpp"
#include "session.hpp"
#include "shell/testing/fake_app.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using shell::testing::FakeApp;

TEST(ChatWsUrl, SchemeRule) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://ent.example:8080/base/path?x=1", "ws://ent.example:8080/chat/ws"},
      {"https://ent.example/", "wss://ent.example/chat/ws"},
      {"https://ent.example", "wss://ent.example/chat/ws"},
      {"https://ent.example/x#frag", "wss://ent.example/chat/ws#frag"},
      {"https://user:pw@ent.example:8443/", "wss://user:pw@ent.example:8443/chat/ws"},
      {"ftp://files.example/a", "wss://files.example/chat/ws"},
      {"HTTP://ent.example/", "ws://ent.example/chat/ws"},
      {"http://127.0.0.1:1/", "ws://127.0.0.1:1/chat/ws"},
      {"http://[::1]:8000/", "ws://[::1]:8000/chat/ws"},
  };
  for (const auto& [server, expected] : cases) {
    auto url = chat_ws_url(server);
    ASSERT_TRUE(url) << server << ": " << url.error();
    EXPECT_EQ(*url, expected) << server;
  }
}

TEST(ChatWsUrl, UnexpectedSchemesAndUnparsableAddresses) {
  for (const std::string server : {"mailto:someone@example.org", "file:///tmp/x", "custom://host/x"}) {
    auto url = chat_ws_url(server);
    ASSERT_FALSE(url) << server;
    EXPECT_EQ(url.error(), "schéma d'URL inattendu: " + server);
  }
  for (const std::string server : {"ent.example", "", "http://[::1/", "http://0%234", "https://a%2Fb.example/"}) {
    auto url = chat_ws_url(server);
    ASSERT_FALSE(url) << server;
    EXPECT_FALSE(url.error().empty());
    EXPECT_EQ(url.error().find("schéma"), std::string::npos) << url.error();
  }
}

TEST(ChatRooms, EntriesAndMap) {
  EXPECT_EQ(parse_room_entry(json{{"_id", "a"}, {"name", "N"}, {"title", "T"}}),
            (std::pair<std::string, std::string>{"a", "N"}));
  EXPECT_EQ(parse_room_entry(json{{"_id", "a"}, {"name", 3}, {"title", "T"}}),
            (std::pair<std::string, std::string>{"a", "T"}));
  EXPECT_EQ(parse_room_entry(json{{"_id", "a"}, {"title", nullptr}}),
            (std::pair<std::string, std::string>{"a", "Conversation"}));
  EXPECT_EQ(parse_room_entry(json{{"_id", 1}, {"name", "N"}}), std::nullopt);
  EXPECT_EQ(parse_room_entry(json{{"name", "N"}}), std::nullopt);
  EXPECT_EQ(parse_room_entry(json("a")), std::nullopt);

  const auto rooms = json::parse(R"([{"_id":"a","name":"Un"},{"_id":"b","title":"Deux"},7,
                                      {"_id":"a","name":"Remplacé"}])");
  EXPECT_EQ(room_name_map(rooms), (RoomLabels{{"a", "Remplacé"}, {"b", "Deux"}}));
}

TEST(ChatCalls, ParseIncomingCall) {
  const RoomLabels labels{{"r1", "Classe"}};
  const std::optional<std::string> me = "u-me";
  auto call = [&](const char* text, const std::optional<std::string>& own = std::nullopt) {
    return parse_incoming_call(json::parse(text), own, labels);
  };
  EXPECT_EQ(call(R"({"startedBy":"u2","roomId":"r1","voiceOnly":true})", me),
            (IncomingCall{"r1", "Classe", true}));
  EXPECT_EQ(call(R"({"startedBy":"u-me","roomId":"r1"})", me), std::nullopt);
  EXPECT_EQ(call(R"({"startedBy":"u-me","roomId":"r1"})"), (IncomingCall{"r1", "Classe", false}));
  EXPECT_EQ(call(R"({"roomId":"zz","voiceOnly":"yes"})", me), (IncomingCall{"zz", "Conversation", false}));
  EXPECT_EQ(call(R"({"startedBy":"u2","roomId":5})", me), std::nullopt);
  // A call without startedBy counts as started by "": an own id of "" filters it.
  EXPECT_EQ(call(R"({"roomId":"r1"})", std::string("")), std::nullopt);
}

struct ChatMessages : ::testing::Test {
  testing::TempConfigHome config_home;
  std::shared_ptr<FakeApp> app = FakeApp::create();
  shell::App handle = app;
  ChatConnectionState state;
  void frame(const std::string& text) { handle_chat_message(handle, text, state); }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& e : app->emitted()) out.push_back(e.event + " " + e.payload_json);
    return out;
  }
};

TEST_F(ChatMessages, RoomsThenCallsFromOthersAreAnnounced) {
  frame(R"({"event":"call-started","startedBy":"me","roomId":"r1"})");  // before any room list
  frame(R"({"event":"rooms","userId":"me","rooms":[{"_id":"r1","name":"Maths"}]})");
  frame(R"({"event":"call-started","startedBy":"me","roomId":"r1"})");
  frame(R"({"event":"call-started","startedBy":"other","roomId":"r1","voiceOnly":true})");
  frame(R"({"event":"rooms","rooms":"not a list"})");  // clears the user, keeps the labels
  frame(R"({"event":"call-started","startedBy":"me","roomId":"r1"})");
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         R"(incoming-call {"room_id":"r1","label":"Conversation","voice_only":false})",
                         R"(incoming-call {"room_id":"r1","label":"Maths","voice_only":true})",
                         R"(incoming-call {"room_id":"r1","label":"Maths","voice_only":false})",
                     }));
  EXPECT_EQ(app->notifications().size(), 3u);
}

TEST_F(ChatMessages, EverythingElseIsSkipped) {
  for (const char* text :
       {"not json", R"({"event":"rooms"} {"event":"rooms"})", "[1,2]", R"({"event":5,"roomId":"r"})",
        R"({"event":"room-updated","roomId":"r"})", R"({"event":"room-deleted"})",
        R"({"event":"Call-Started","roomId":"r"})", R"({"event":"call-started","roomId":null})", ""}) {
    frame(text);
  }
  EXPECT_TRUE(app->emitted().empty());
  frame(R"({"event":"rooms","userId":"u","rooms":[{"_id":"a","name":"A"}]})");
  EXPECT_EQ(state.own_user_id, "u");
  frame(R"({"event":"rooms","userId":7,"rooms":[]})");
  EXPECT_EQ(state.own_user_id, std::nullopt);
  EXPECT_TRUE(state.room_labels.empty());
}

TEST(ChatLoop, ConcurrencyWithoutSessionChecksEveryFiveSeconds) {
  auto app = FakeApp::create();
  app->manage(std::make_shared<SessionState>());
  std::vector<std::chrono::seconds> waits;
  Clock clock;
  clock.sleep = [&](std::stop_token, std::chrono::seconds d) {
    waits.push_back(d);
    return waits.size() < 4;
  };
  ::testing::internal::CaptureStderr();
  chat_ws_loop(app, std::stop_token{}, clock);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{std::chrono::seconds{5}, std::chrono::seconds{5},
                                                      std::chrono::seconds{5}, std::chrono::seconds{5}}));
}

}  // namespace
}  // namespace velmora
