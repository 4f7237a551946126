#include "routes_chat.hpp"

#include "../support/wait.hpp"

#include <nlohmann/json.hpp>

namespace velmora::fake {

namespace {
constexpr std::uint16_t policy_violation = 1008;
}

struct ChatSocket::Shared {
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  ChatScript script;
  std::vector<ChatConnection> connections;

  std::size_t add(ChatConnection connection) {
    std::lock_guard lock(mutex);
    connections.push_back(std::move(connection));
    cv.notify_all();
    return connections.size() - 1;
  }
  void ended(std::size_t index) {
    std::lock_guard lock(mutex);
    connections[index].ended = true;
    cv.notify_all();
  }
};

ChatSocket::ChatSocket(FakePlatform& platform) : platform_(platform), shared_(std::make_shared<Shared>()) {
  accept();
}

void ChatSocket::script(ChatScript script) {
  std::lock_guard lock(shared_->mutex);
  shared_->script = std::move(script);
}

void ChatSocket::refuse(int status) {
  // Without an upgrade handler the request is an ordinary GET, answered by this route.
  platform_.on_websocket("/chat/ws", nullptr);
  auto shared = shared_;
  platform_.route("GET", "/chat/ws", [shared, status](const Request& request) {
    shared->ended(shared->add({request.header("Cookie").value_or(""), false, false}));
    return Response::text(status, "refusé");
  });
}

void ChatSocket::accept() {
  auto shared = shared_;
  FakePlatform* platform = &platform_;
  platform_.on_websocket("/chat/ws", [shared, platform](WebSocketSession& session) {
    const bool signed_in = platform->signed_in_account(session.request()).has_value();
    const auto index = shared->add({session.request().header("Cookie").value_or(""), signed_in, false});
    if (!signed_in) {
      session.close(policy_violation);
      shared->ended(index);
      return;
    }
    ChatScript script;
    {
      std::lock_guard lock(shared->mutex);
      script = shared->script;
    }
    for (const auto& frame : script.frames) {
      if (frame.delay.count() > 0 && session.wait_for_stop(frame.delay)) break;
      if (!session.send_text(frame.text)) break;
    }
    switch (script.end) {
      case ChatScript::End::Hold:
        while (session.read_text()) {
        }
        break;
      case ChatScript::End::Close:
        session.close();
        break;
      case ChatScript::End::Drop:
        session.drop();
        break;
    }
    shared->ended(index);
  });
}

std::vector<ChatConnection> ChatSocket::connections() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->connections;
}

bool ChatSocket::wait_until(const std::function<bool(const std::vector<ChatConnection>&)>& pred) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->cv.wait_for(lock, testing::wait_bound(), [&] { return pred(shared_->connections); });
}

void register_chat_routes(FakePlatform& platform) {
  platform.on_websocket("/chat/ws", [&platform](WebSocketSession& session) {
    const auto account = platform.signed_in_account(session.request());
    if (!account) {
      session.close(policy_violation);
      return;
    }
    const nlohmann::json rooms = {
        {"event", "rooms"},
        {"userId", account->user.value("userId", "")},
        {"rooms", nlohmann::json::array({{{"_id", "room-3b"}, {"name", "Classe de 3e B"}},
                                         {{"_id", "room-profs"}, {"title", "Salle des professeurs"}}})},
    };
    // Frames pushed from now on; the client only listens, so nothing is read.
    std::size_t cursor = platform.chat_frame_count();
    if (!session.send_text(rooms.dump())) return;
    while (!session.wait_for_stop(std::chrono::milliseconds(100))) {
      for (const auto& frame : platform.chat_frames_from(cursor))
        if (!session.send_text(frame)) return;
    }
  });
}

}  // namespace velmora::fake
