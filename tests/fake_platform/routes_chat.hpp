#pragma once

// The platform's chat WebSocket "/chat/ws". A connection whose Cookie header names
// a signed-in session ("oneSessionId") gets the scripted frames, then ends as
// scripted; any other connection is closed at once with the policy-violation code.
// Tests script it through ChatSocket; the demo server sends the signed-in user's
// room list and keeps the connection open.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_platform.hpp"

namespace velmora::fake {

struct ChatFrame {
  std::string text;
  std::chrono::milliseconds delay{0};  // waited before sending
};

struct ChatScript {
  enum class End {
    Hold,   // keep the connection open until the client leaves or the server stops
    Close,  // closing handshake
    Drop,   // cut the TCP connection without a close frame
  };
  std::vector<ChatFrame> frames;
  End end = End::Hold;
};

// What the endpoint saw of one connection.
struct ChatConnection {
  std::string cookie;  // the upgrade request's Cookie header ("" when absent)
  bool accepted = false;
  bool ended = false;  // the handler has returned
};

class ChatSocket {
 public:
  // Takes over "/chat/ws" on the platform; the platform must outlive nothing of this object.
  explicit ChatSocket(FakePlatform& platform);

  // The script of every later accepted connection (default: Hold with no frames).
  void script(ChatScript script);
  // Upgrade requests are answered with this status instead (refusal) until accept() is called.
  void refuse(int status);
  void accept();

  std::vector<ChatConnection> connections() const;
  // Waits until pred(connections) holds or the tests' wait bound passes.
  bool wait_until(const std::function<bool(const std::vector<ChatConnection>&)>& pred) const;

 private:
  struct Shared;
  FakePlatform& platform_;
  std::shared_ptr<Shared> shared_;
};

// The demo server's endpoint.
void register_chat_routes(FakePlatform& platform);

}  // namespace velmora::fake
