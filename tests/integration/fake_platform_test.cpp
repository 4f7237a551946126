// The fake platform's own extension points (routes with parameters, the WebSocket hook) and its threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "fake_platform.hpp"
#include "pelmo_client.hpp"

namespace {

using velmora::fake::FakePlatform;
using velmora::fake::Request;
using velmora::fake::Response;

TEST(FakePlatform, RoutesWithParametersAndPrefixes) {
  FakePlatform platform;
  platform.route(
      "POST", "/edt/structures/{structure}/common/courses/{start}/{end}",
      [](const Request& request) { return Response::json(200, nlohmann::json(request.params).dump()); });
  platform.route("GET", "/assets/*",
                 [](const Request& request) { return Response::text(200, request.params.at("*")); });
  platform.start();
  const auto client = velmora::PelmoClient::create(platform.url());
  ASSERT_TRUE(client);

  const auto courses =
      client->fetch(velmora::PlatformRequest::post_json("/edt/structures/S1/common/courses/a/b", "{}"), "x");
  ASSERT_TRUE(courses);
  EXPECT_EQ(*courses, R"({"end":"b","start":"a","structure":"S1"})");
  EXPECT_EQ(platform.requests().back().header("Content-Type"), "application/json");
  EXPECT_EQ(client->fetch(velmora::PlatformRequest::get("/assets/themes/x/dashboard.json?v=1"), "x"),
            "themes/x/dashboard.json");
  EXPECT_EQ(platform.requests().back().query, "v=1");
  const auto missing = client->fetch(velmora::PlatformRequest::get("/edt/structures/S1"), "Introuvable");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Erreur du serveur Velmora (404): Introuvable");
}

TEST(FakePlatform, ScriptsAndQueriesTakeRoutePatternsAndTheExactPathWins) {
  FakePlatform platform;
  platform.route("GET", "/rooms/{id}/messages",
                 [](const Request& request) { return Response::text(200, "room " + request.params.at("id")); });
  platform.script("GET", "/rooms/{id}/messages", {.status = 503});
  platform.script("GET", "/rooms/7/messages", {.status = 500});
  platform.script("POST", "/rooms/*", {.status = 418});
  platform.start();
  const auto client = velmora::PelmoClient::create(platform.url());
  ASSERT_TRUE(client);

  struct Case {
    const char* path;
    const char* outcome;
  };
  for (const Case& c : {Case{"/rooms/3/messages", "Erreur du serveur Velmora (503): x"},
                        Case{"/rooms/7/messages", "Erreur du serveur Velmora (500): x"},
                        Case{"/rooms/3/messages/old", "Erreur du serveur Velmora (404): x"}}) {
    const auto answer = client->fetch(velmora::PlatformRequest::get(c.path), "x");
    ASSERT_FALSE(answer) << c.path;
    EXPECT_EQ(answer.error().message(), c.outcome) << c.path;
  }
  platform.clear_scripts();
  EXPECT_EQ(client->fetch(velmora::PlatformRequest::get("/rooms/3/messages"), "x"), "room 3");

  EXPECT_EQ(platform.requests_to("/rooms/{id}/messages").size(), 3u);
  EXPECT_EQ(platform.requests_to("/rooms/7/messages").size(), 1u);
  EXPECT_EQ(platform.requests_to("/rooms/*").size(), 4u);
  EXPECT_TRUE(platform.requests_to("/rooms/{id}").empty());
}

TEST(FakePlatform, EndedConnectionsLeaveNoThreadBehind) {
  // The soak opens a connection per request for days: each ended one must give its thread back.
  FakePlatform platform;
  platform.route("GET", "/ping", [](const Request&) { return Response::text(200, "pong"); });
  platform.start();
  const auto client = velmora::PelmoClient::create(platform.url());
  ASSERT_TRUE(client);
  const auto mappings = [] {
    std::ifstream maps("/proc/self/maps");
    return std::count(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>(), '\n');
  };
  ASSERT_TRUE(client->fetch(velmora::PlatformRequest::get("/ping"), "x"));
  const auto before = mappings();
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(client->fetch(velmora::PlatformRequest::get("/ping"), "x"));
  // A thread kept per connection keeps its stack and guard page: 600 more mappings.
  EXPECT_LT(mappings() - before, 100);
}

TEST(FakePlatform, WebSocketHook) {
  namespace beast = boost::beast;
  namespace net = boost::asio;
  FakePlatform platform;
  platform.on_websocket("/live/{channel}", [](velmora::fake::WebSocketSession& session) {
    session.send_text(R"({"event":"hello","cookie":")" + session.request().header("Cookie").value_or("") +
                      "\"}");
    if (const auto text = session.read_text()) session.send_text("echo " + *text);
  });
  platform.start();

  net::io_context io;
  beast::websocket::stream<net::ip::tcp::socket> ws(io);
  ws.next_layer().connect({net::ip::make_address("127.0.0.1"), platform.port()});
  ws.set_option(beast::websocket::stream_base::decorator(
      [](beast::websocket::request_type& request) { request.set("Cookie", "oneSessionId=abc"); }));
  ws.handshake("127.0.0.1", "/live/ws");
  beast::flat_buffer buffer;
  ws.read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), R"({"event":"hello","cookie":"oneSessionId=abc"})");
  ws.write(net::buffer(std::string("ping")));
  buffer.clear();
  ws.read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), "echo ping");
  // The handler returned: the server closes normally.
  beast::error_code ec;
  ws.read(buffer, ec);
  EXPECT_EQ(ec, beast::websocket::error::closed);
  EXPECT_EQ(platform.requests_to("/live/{channel}").size(), 1u);
}

}  // namespace
