#include "chat_ws.hpp"

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "proxy_environment.hpp"
#include "session.hpp"
#include "shell/proxy_credentials.hpp"
#include "shell/text_encoding.hpp"
#include "tcp_connect.hpp"
#include "url.hpp"

namespace velmora {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::chrono::seconds no_session_wait{5};
constexpr std::chrono::seconds first_backoff{3};
constexpr std::chrono::seconds max_backoff{60};

std::mutex keep_alive_mutex;
ChatKeepAlive keep_alive_setting;
std::chrono::seconds setup_limit_setting = default_chat_setup_limit;

template <int Name>
using tcp_option = asio::detail::socket_option::integer<IPPROTO_TCP, Name>;

void log_line(const std::string& text) { shell::write_error_line({"[chat-ws] ", text}); }

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

// A header value may hold visible ASCII, spaces, tabs and bytes of 0x80 and above.
bool valid_header_value(std::string_view value) {
  return std::ranges::all_of(value, [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

struct Target {
  bool tls = false;
  std::string host;  // for resolution and certificate checks, without brackets
  std::string port;
  std::string host_header;
  std::string authority;  // host and port, as a proxy's tunnel names them
  std::string path;
  std::string shown;  // the address for logs: without user information
};

std::expected<Target, std::string> connection_target(const std::string& url) {
  auto parsed = Url::parse(url);
  if (!parsed) return std::unexpected(parsed.error());
  Target target;
  target.shown = parsed->to_string_without_user_info();
  const std::string scheme = parsed->scheme();
  target.tls = scheme == "wss";
  const auto host = parsed->host();
  if (!host || host->empty()) return std::unexpected("URL sans hôte: " + target.shown);
  target.host = *host;
  const int port = parsed->port() > 0 ? parsed->port() : default_port(scheme);
  target.port = std::to_string(port);
  const bool ipv6 = target.host.find(':') != std::string::npos;
  target.host_header = ipv6 ? "[" + target.host + "]" : target.host;
  target.authority = target.host_header + ":" + target.port;
  if (parsed->port() > 0) target.host_header += ":" + target.port;
  target.path = parsed->path();
  return target;
}

// One connection's asynchronous work, run on a private io_context by the calling thread.
class Connection {
 public:
  Connection(const shell::App& app, const ChatConnectionParams& params, const Clock& clock)
      : app_(app),
        params_(params),
        clock_(clock),
        sessions_(app->state<SessionState>()),
        setup_limit_(chat_setup_limit()) {}

  ChatConnectionEnd run(std::stop_token stop) {
    auto url = chat_ws_url(params_.server_url);
    if (!url) return std::unexpected(url.error());
    if (!sessions_) return std::unexpected(std::string("aucune session"));
    if (!valid_header_value(params_.cookie))
      return std::unexpected(std::string("valeur d'en-tête Cookie invalide"));
    auto target = connection_target(*url);
    if (!target) return std::unexpected(target.error());
    url_ = target->shown;
    auto proxy = proxy_for(target->tls ? "https" : "http", target->host);
    if (!proxy) return std::unexpected(proxy.error());
    proxy_ = std::move(*proxy);

    std::optional<ChatConnectionEnd> end;
    auto finish = [this, &end](std::exception_ptr failure, ChatConnectionEnd result) {
      if (failure) result = std::unexpected(failure_text(failure));
      end = std::move(result);
      // The stream's own timers (handshake, idle) may still be armed; nothing else is awaited.
      ioc_.stop();
    };
    if (target->tls) {
      asio::ssl::context tls(asio::ssl::context::tls_client);
      boost::system::error_code ec;
      tls.set_default_verify_paths(ec);
      if (ec) return std::unexpected("certificats racine introuvables: " + ec.message());
      tls.set_verify_mode(asio::ssl::verify_peer);
      websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ioc_, tls);
      asio::co_spawn(ioc_, session(ws, *target), finish);
      run_until_done(stop, ws);
    } else {
      websocket::stream<beast::tcp_stream> ws(ioc_);
      asio::co_spawn(ioc_, session(ws, *target), finish);
      run_until_done(stop, ws);
    }
    if (stop.stop_requested()) return std::unexpected(std::string("arrêt demandé"));
    if (session_gone_) return std::unexpected(std::string("session fermée ou remplacée, déconnexion"));
    return end.value_or(std::unexpected(std::string("connexion interrompue")));
  }

 private:
  template <class Ws>
  void run_until_done(std::stop_token stop, Ws& ws) {
    std::stop_callback on_stop(stop, [this] { ioc_.stop(); });
    // Sign-out or a new sign-in closes the socket at once, from this thread.
    auto watch = sessions_->watch([this, &ws] {
      asio::post(ioc_, [this, &ws] {
        if (session_unchanged()) return;
        session_gone_ = true;
        connector_.cancel();
        beast::get_lowest_layer(ws).close();
      });
    });
    if (!session_unchanged()) {
      session_gone_ = true;
      return;
    }
    if (!stop.stop_requested()) ioc_.run();
  }

  bool session_unchanged() const { return sessions_->generation() == params_.session_generation; }

  // The watch closes the socket, but a step may have completed just before, or before its socket
  // was the stream's: checked after each step of opening, so no request goes out for a gone session.
  void end_if_session_gone() {
    if (session_unchanged()) return;
    session_gone_ = true;
    throw boost::system::system_error(asio::error::operation_aborted);
  }

  // The failure's own message; a step of opening the connection that ran out of time also says which.
  std::string failure_text(std::exception_ptr failure) const {
    try {
      std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
      if (e.code() != beast::error::timeout || step_.empty()) return e.what();
      return step_ + ": pas de réponse en " + std::to_string(setup_limit_.count()) + " s (" + e.what() + ")";
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  // Asks the proxy for a tunnel to the platform; an answer other than 2xx ends the attempt.
  asio::awaitable<void> open_tunnel(beast::tcp_stream& stream, const Target& target) {
    http::request<http::empty_body> request(http::verb::connect, target.authority, 11);
    request.set(http::field::host, target.authority);
    request.set(http::field::user_agent, "velmora-desktop");
    if (proxy_->authorization) request.set(http::field::proxy_authorization, *proxy_->authorization);
    co_await http::async_write(stream, request, asio::use_awaitable);
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    parser.skip(true);  // the tunnel follows the answer's header at once, whatever its fields say
    co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
    const auto& answer = parser.get();
    if (answer.result_int() / 100 != 2) {
      throw std::runtime_error("le proxy " + proxy_->shown + " refuse le tunnel vers " + target.authority +
                               ": " + std::to_string(answer.result_int()) + " " +
                               std::string(answer.reason()));
    }
    // The platform speaks only once the client has: anything here came from the proxy.
    if (buffer.size() > 0)
      throw std::runtime_error("le proxy " + proxy_->shown + " a répondu au-delà du tunnel");
  }

  template <class Ws>
  asio::awaitable<ChatConnectionEnd> session(Ws& ws, const Target& target) {
    // Through a proxy, only the proxy's name is resolved here.
    const std::string& host = proxy_ ? proxy_->host : target.host;
    const std::string port = proxy_ ? std::to_string(proxy_->port) : target.port;
    tcp::resolver resolver(ioc_);
    const auto resolved = co_await resolver.async_resolve(host, port, asio::use_awaitable);
    end_if_session_gone();
    auto& tcp_layer = beast::get_lowest_layer(ws);
    // Every address of the name may be tried, the setup limit bounding them all.
    step_ = "connexion TCP à " + (proxy_ ? proxy_->shown : target.authority);
    tcp_layer.socket() = co_await connector_.connect({resolved.begin(), resolved.end()}, setup_limit_);
    end_if_session_gone();
    const ChatKeepAlive keep_alive = chat_keep_alive();
    auto& socket = tcp_layer.socket();
    socket.set_option(asio::socket_base::keep_alive(true));
    socket.set_option(tcp_option<TCP_KEEPIDLE>(static_cast<int>(keep_alive.tcp_idle.count())));
    socket.set_option(tcp_option<TCP_KEEPINTVL>(static_cast<int>(keep_alive.tcp_interval.count())));
    socket.set_option(tcp_option<TCP_KEEPCNT>(keep_alive.tcp_probes));
    if (proxy_) {
      begin_step("tunnel par le proxy " + proxy_->shown, tcp_layer);
      co_await open_tunnel(tcp_layer, target);
      end_if_session_gone();
    }
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = setup_limit_;
    timeouts.idle_timeout = keep_alive.silence_limit;
    timeouts.keep_alive_pings = true;  // a ping after half the limit in silence
    ws.set_option(timeouts);
    ws.read_message_max(chat_message_limit);
    if constexpr (!std::is_same_v<Ws, websocket::stream<beast::tcp_stream>>) {
      boost::system::error_code not_an_address;
      asio::ip::make_address(target.host, not_an_address);
      if (not_an_address && !SSL_set_tlsext_host_name(ws.next_layer().native_handle(), target.host.c_str())) {
        throw boost::system::system_error(static_cast<int>(::ERR_get_error()),
                                          asio::error::get_ssl_category());
      }
      ws.next_layer().set_verify_callback(asio::ssl::host_name_verification(target.host));
      begin_step("négociation TLS avec " + target.authority, tcp_layer);
      co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
      end_if_session_gone();
    }
    // From here the WebSocket stream keeps its own time: the upgrade, then the silence limit.
    tcp_layer.expires_never();
    step_ = "négociation WebSocket avec " + url_;
    ws.set_option(websocket::stream_base::decorator(
        [cookie = params_.cookie](websocket::request_type& request) { request.set("Cookie", cookie); }));
    co_await ws.async_handshake(target.host_header, target.path, asio::use_awaitable);
    end_if_session_gone();
    step_.clear();
    log_line("connecté à " + url_ + (proxy_ ? " par le proxy " + proxy_->shown : ""));

    ChatConnectionState state;
    beast::flat_buffer buffer;
    for (;;) {
      try {
        co_await ws.async_read(buffer, asio::use_awaitable);
      } catch (const boost::system::system_error& e) {
        if (e.code() == websocket::error::closed) co_return ChatConnectionEnd{};
        throw;
      }
      if (ws.got_text() && session_unchanged()) {
        handle_chat_message(app_, beast::buffers_to_string(buffer.data()), state, clock_);
      } else if (ws.got_text()) {
        session_gone_ = true;
        co_return ChatConnectionEnd{};
      }
      buffer.consume(buffer.size());
    }
  }

  // Names the step now running, for the failure message, and gives it the setup limit.
  void begin_step(std::string step, beast::tcp_stream& stream) {
    step_ = std::move(step);
    stream.expires_after(setup_limit_);
  }

  shell::App app_;
  const ChatConnectionParams& params_;
  const Clock& clock_;
  std::shared_ptr<SessionState> sessions_;
  const std::chrono::seconds setup_limit_;
  asio::io_context ioc_;
  TcpConnector connector_{ioc_.get_executor()};
  std::string url_;
  std::optional<ProxyServer> proxy_;
  std::string step_;  // the step of opening the connection now running; empty once open
  bool session_gone_ = false;
};

}  // namespace

void set_chat_keep_alive(const ChatKeepAlive& keep_alive) {
  std::lock_guard lock(keep_alive_mutex);
  keep_alive_setting = keep_alive;
}

ChatKeepAlive chat_keep_alive() {
  std::lock_guard lock(keep_alive_mutex);
  return keep_alive_setting;
}

void set_chat_setup_limit(std::chrono::seconds limit) {
  std::lock_guard lock(keep_alive_mutex);
  setup_limit_setting = limit;
}

std::chrono::seconds chat_setup_limit() {
  std::lock_guard lock(keep_alive_mutex);
  return setup_limit_setting;
}

std::optional<ChatConnectionParams> chat_connection_params(const shell::App& app) {
  auto sessions = app->state<SessionState>();
  if (!sessions) return std::nullopt;
  const std::uint64_t generation = sessions->generation();
  auto info = sessions->current();
  if (!info) return std::nullopt;
  auto client = sessions->client();
  if (!client) return std::nullopt;
  auto cookie = client->cookie_header();
  if (!cookie) return std::nullopt;
  return ChatConnectionParams{info->server_url, std::move(*cookie), generation};
}

std::expected<std::string, std::string> chat_ws_url(const std::string& server_url) {
  auto url = Url::parse(server_url);
  if (!url) return std::unexpected(url.error());
  const std::string scheme = url->scheme();
  const auto host = url->host();
  // Only the special schemes may become a WebSocket scheme, and a file address only with a host.
  const bool special = default_port(scheme) > 0 || scheme == "file";
  if (!special || (scheme == "file" && (!host || host->empty()))) {
    return std::unexpected("schéma d'URL inattendu: " + url->to_string_without_user_info());
  }
  const std::string ws_scheme = scheme == "http" ? "ws" : "wss";
  int port = url->port();
  if (port == default_port(scheme) || port == default_port(ws_scheme)) port = -1;
  return url->with_endpoint(ws_scheme, port, "/chat/ws").to_string();
}

std::optional<std::pair<std::string, std::string>> parse_room_entry(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("_id");
  if (id == value.end() || !id->is_string()) return std::nullopt;
  std::string label = "Conversation";
  if (auto name = value.find("name"); name != value.end() && name->is_string()) {
    label = name->get<std::string>();
  } else if (auto title = value.find("title"); title != value.end() && title->is_string()) {
    label = title->get<std::string>();
  }
  return std::pair{id->get<std::string>(), std::move(label)};
}

RoomLabels room_name_map(const nlohmann::json& rooms) {
  RoomLabels labels;
  if (!rooms.is_array()) return labels;
  for (const auto& element : rooms) {
    if (auto entry = parse_room_entry(element))
      labels.insert_or_assign(entry->first, std::move(entry->second));
  }
  return labels;
}

std::optional<IncomingCall> parse_incoming_call(const nlohmann::json& message,
                                                const std::optional<std::string>& own_user_id,
                                                const RoomLabels& room_labels) {
  auto text_member = [&](const char* key) -> std::optional<std::string> {
    auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const std::string started_by = text_member("startedBy").value_or("");
  if (own_user_id && *own_user_id == started_by) return std::nullopt;
  auto room_id = text_member("roomId");
  if (!room_id) return std::nullopt;
  auto label = room_labels.find(*room_id);
  auto voice_only = message.find("voiceOnly");
  return IncomingCall{*room_id, label == room_labels.end() ? "Conversation" : label->second,
                      voice_only != message.end() && voice_only->is_boolean() && voice_only->get<bool>()};
}

void handle_chat_message(const shell::App& app, std::string_view text, ChatConnectionState& state,
                         const Clock& clock) {
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return;
  auto event = message.find("event");
  if (event == message.end() || !event->is_string()) return;
  const auto& name = event->get_ref<const std::string&>();
  if (name == "rooms") {
    auto user = message.find("userId");
    state.own_user_id = user != message.end() && user->is_string()
                            ? std::optional<std::string>(user->get<std::string>())
                            : std::nullopt;
    if (auto rooms = message.find("rooms"); rooms != message.end() && rooms->is_array()) {
      state.room_labels = room_name_map(*rooms);
    }
  } else if (name == "call-started") {
    if (auto call = parse_incoming_call(message, state.own_user_id, state.room_labels)) {
      on_incoming_call(app, *call, clock);
    }
  }
}

ChatConnectionEnd run_chat_connection(const shell::App& app, const ChatConnectionParams& params,
                                      std::stop_token stop, const Clock& clock) {
  ChatConnectionEnd end;
  try {
    end = Connection(app, params, clock).run(stop);
  } catch (const std::exception& e) {
    end = std::unexpected(std::string(e.what()));
  }
  // A proxy's name may be a piece of its password ("http://user:Tr@mway/42@host" is "mway"),
  // and a message of the resolver or the proxy may quote it.
  if (!end) end = std::unexpected(shell::without_proxy_credentials(end.error()));
  return end;
}

void chat_ws_loop(const shell::App& app, std::stop_token stop, const Clock& clock) {
  std::chrono::seconds backoff = first_backoff;
  while (!stop.stop_requested()) {
    if (auto params = chat_connection_params(app)) {
      auto end = run_chat_connection(app, *params, stop, clock);
      if (stop.stop_requested()) return;
      if (end) {
        log_line("connexion fermée par le serveur, reconnexion");
        backoff = first_backoff;
      } else {
        log_line(end.error());
      }
    } else {
      backoff = no_session_wait;
    }
    if (!clock.sleep(stop, backoff)) return;
    backoff = std::min(backoff * 2, max_backoff);
  }
}

}  // namespace velmora
