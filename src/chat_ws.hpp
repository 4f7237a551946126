#pragma once

// The chat WebSocket task: listens on the platform's "/chat/ws" while a session is
// held and rings for calls started by other users. It only receives.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>

#include "calls.hpp"
#include "clock.hpp"
#include "shell/app_handle.hpp"

namespace velmora {

struct ChatConnectionParams {
  std::string server_url;
  std::string cookie;
  // The session these were read from; the connection ends once it is signed out or replaced.
  std::uint64_t session_generation = 0;
};

using RoomLabels = std::map<std::string, std::string, std::less<>>;

// What one connection learns from the server; dropped when it ends.
struct ChatConnectionState {
  std::optional<std::string> own_user_id;
  RoomLabels room_labels;
};

// How long an open connection may stay silent. TCP keep-alive finds a peer host that is
// gone; a server process that stopped still has its kernel answer those probes, so the
// client also pings and gives the connection up when nothing at all arrives for `silence_limit`.
struct ChatKeepAlive {
  std::chrono::seconds tcp_idle{60};
  std::chrono::seconds tcp_interval{10};
  int tcp_probes = 3;
  std::chrono::seconds silence_limit{90};
};

// The largest message the server may send; a larger one ends the connection with an
// error (so the task reconnects after its back-off). Real messages are a few KiB.
inline constexpr std::size_t chat_message_limit = 1024 * 1024;

// Opening a connection goes step by step: TCP connect, the proxy's tunnel when the
// environment names a proxy (as for the platform's other requests), TLS handshake,
// WebSocket upgrade. A step still unfinished after this long is given up, so a
// middlebox that stalls one of them costs one back-off, not the calls of the session.
// The system resolver bounds the name resolution with its own time-outs.
inline constexpr std::chrono::seconds default_chat_setup_limit{30};

// Read by every new connection. Only tests shorten the timings; the program keeps the defaults.
void set_chat_keep_alive(const ChatKeepAlive& keep_alive);
ChatKeepAlive chat_keep_alive();
void set_chat_setup_limit(std::chrono::seconds limit);
std::chrono::seconds chat_setup_limit();

// Runs until stop is requested: connect while a session is held, read, wait, retry.
void chat_ws_loop(const shell::App& app, std::stop_token stop, const Clock& clock = {});

// The current session's server address and Cookie header; none without a session or cookie.
std::optional<ChatConnectionParams> chat_connection_params(const shell::App& app);

// "ws" for an "http" server, "wss" for any other scheme that may change; path "/chat/ws", no query.
std::expected<std::string, std::string> chat_ws_url(const std::string& server_url);

RoomLabels room_name_map(const nlohmann::json& rooms);
std::optional<std::pair<std::string, std::string>> parse_room_entry(const nlohmann::json& value);
std::optional<IncomingCall> parse_incoming_call(const nlohmann::json& message,
                                                const std::optional<std::string>& own_user_id,
                                                const RoomLabels& room_labels);

// Acts on one text frame of the connection ("rooms", "call-started"; anything else is skipped).
void handle_chat_message(const shell::App& app, std::string_view text, ChatConnectionState& state,
                         const Clock& clock = {});

// How one connection ended: cleanly (the server's closing handshake) or with an error message.
using ChatConnectionEnd = std::expected<void, std::string>;

// One connection: handshake with the Cookie header, then read frames until the stream ends,
// stop is requested, or the session the parameters came from is gone.
ChatConnectionEnd run_chat_connection(const shell::App& app, const ChatConnectionParams& params,
                                      std::stop_token stop, const Clock& clock = {});

}  // namespace velmora
