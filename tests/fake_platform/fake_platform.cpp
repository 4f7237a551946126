#include "fake_platform.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace velmora::fake {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool match_route(std::string_view pattern, std::string_view path,
                 std::map<std::string, std::string>& params) {
  if (pattern.ends_with("/*")) {
    const std::string_view prefix = pattern.substr(0, pattern.size() - 1);
    if (!path.starts_with(prefix)) return false;
    params["*"] = std::string(path.substr(prefix.size()));
    return true;
  }
  const auto wanted = split(pattern, '/');
  const auto given = split(path, '/');
  if (wanted.size() != given.size()) return false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (wanted[i].starts_with('{') && wanted[i].ends_with('}')) {
      if (given[i].empty()) return false;
      params[std::string(wanted[i].substr(1, wanted[i].size() - 2))] = std::string(given[i]);
    } else if (wanted[i] != given[i]) {
      return false;
    }
  }
  return true;
}

bool matches_route(std::string_view pattern, std::string_view path) {
  std::map<std::string, std::string> unused;
  return !pattern.empty() && match_route(pattern, path, unused);
}

// The entry whose pattern (given by `pattern_of`, empty to skip) is `path` itself,
// else the first entry whose pattern matches it: an exact path outranks a pattern.
template <class Map, class PatternOf>
auto most_specific(Map& entries, std::string_view path, PatternOf pattern_of) {
  auto matching = entries.end();
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    const std::string pattern = pattern_of(*entry);
    if (pattern == path) return entry;
    if (matching == entries.end() && matches_route(pattern, path)) matching = entry;
  }
  return matching;
}

template <class Body>
Request to_request(const http::request<Body>& message) {
  Request request;
  request.method = std::string(message.method_string());
  const std::string_view target(message.target().data(), message.target().size());
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  for (const auto& field : message)
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.body = message.body();
  return request;
}

std::string reason(int status) {
  const auto text = http::obsolete_reason(static_cast<http::status>(status));
  return text.empty() ? "Unknown" : std::string(text);
}

// The status line and the response's own headers, for answers written by hand.
std::string head_of(const Response& response) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  return head;
}

}  // namespace

// ---- Request / Response -------------------------------------------------------

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

std::optional<std::string> Request::cookie(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (!iequals(key, "cookie")) continue;
    for (std::string_view pair : split(value, ';')) {
      while (pair.starts_with(' ')) pair.remove_prefix(1);
      const std::size_t equals = pair.find('=');
      if (equals != std::string_view::npos && pair.substr(0, equals) == name)
        return std::string(pair.substr(equals + 1));
    }
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> Request::form() const {
  std::vector<std::pair<std::string, std::string>> fields;
  if (body.empty()) return fields;
  for (const std::string_view pair : split(body, '&')) {
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos)
      fields.emplace_back(form_decode(pair), "");
    else
      fields.emplace_back(form_decode(pair.substr(0, equals)), form_decode(pair.substr(equals + 1)));
  }
  return fields;
}

Response Response::json(int status, std::string body) {
  return Response{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

Response Response::text(int status, std::string body) {
  return Response{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

Response& Response::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// ---- The server ---------------------------------------------------------------

struct FakePlatform::Impl {
  FakePlatformOptions options;

  mutable std::mutex mutex;
  std::condition_variable stop_signal;
  bool started = false;
  bool stopping = false;
  struct Route {
    std::string method;
    std::string pattern;
    Handler handler;
  };
  std::vector<Route> routes;
  std::map<std::string, WebSocketHandler> websockets;
  std::map<std::pair<std::string, std::string>, Script> scripts;
  std::vector<Request> log;
  std::vector<Account> accounts;
  std::map<std::string, std::string> sessions;  // session id -> email
  std::vector<PublishedHomework> published_homework;
  std::vector<nlohmann::json> published_courses;
  std::vector<std::string> chat_frames;
  std::map<std::uint64_t, int> open_sockets;  // connection -> descriptor, shut down by stop()
  std::uint64_t next_connection = 1;
  std::map<std::uint64_t, std::thread> connection_threads;
  std::vector<std::uint64_t> ended_connections;  // their threads are joined by the next accept

  net::io_context io;
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::ssl::context> tls;
  std::uint16_t port = 0;
  std::thread accept_thread;

  // Sleeps up to `duration`; true when the server is stopping.
  bool wait_for_stop(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    return stop_signal.wait_for(lock, duration, [this] { return stopping; });
  }
  void hold_until_stop() {
    while (!wait_for_stop(std::chrono::hours(1))) {
    }
  }
  // The last step of a connection's thread.
  void forget(std::uint64_t connection) {
    std::lock_guard lock(mutex);
    open_sockets.erase(connection);
    ended_connections.push_back(connection);
  }

  void accept_loop();
  void serve(std::uint64_t connection, tcp::socket socket);
  template <class Stream>
  void serve_http(std::uint64_t connection, Stream& stream);
  template <class Stream>
  void serve_websocket(std::uint64_t connection, Stream&& stream,
                       const http::request<http::string_body>& upgrade, const Request& request,
                       const WebSocketHandler& handler);
  Response dispatch(Request& request);
};

namespace {

template <class Stream>
class BeastWebSocketSession final : public WebSocketSession {
 public:
  BeastWebSocketSession(websocket::stream<Stream>& ws, const Request& request,
                        std::function<bool(std::chrono::milliseconds)> wait)
      : ws_(ws), request_(request), wait_(std::move(wait)) {}

  const Request& request() const override { return request_; }

  bool send_text(std::string_view text) override {
    if (closed_) return false;
    beast::error_code ec;
    ws_.text(true);
    ws_.write(net::buffer(text.data(), text.size()), ec);
    if (ec) closed_ = true;
    return !ec;
  }

  bool send_raw(std::string_view bytes) override {
    if (closed_) return false;
    beast::error_code ec;
    net::write(ws_.next_layer(), net::buffer(bytes.data(), bytes.size()), ec);
    if (ec) closed_ = true;
    return !ec;
  }

  std::optional<std::string> read_text() override {
    if (closed_) return std::nullopt;
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) {
      closed_ = true;
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }

  void close(std::uint16_t code) override {
    if (closed_) return;
    closed_ = true;
    beast::error_code ec;
    ws_.close(websocket::close_reason(code), ec);
  }

  void drop() override {
    if (closed_) return;
    closed_ = true;
    ::shutdown(beast::get_lowest_layer(ws_).native_handle(), SHUT_RDWR);
  }

  bool wait_for_stop(std::chrono::milliseconds duration) override { return wait_(duration); }
  bool closed() const { return closed_; }

 private:
  websocket::stream<Stream>& ws_;
  const Request& request_;
  std::function<bool(std::chrono::milliseconds)> wait_;
  bool closed_ = false;
};

}  // namespace

void FakePlatform::Impl::accept_loop() {
  for (;;) {
    tcp::socket socket(io);
    beast::error_code ec;
    acceptor->accept(socket, ec);
    std::lock_guard lock(mutex);
    if (stopping) return;
    if (ec) continue;
    // Ended threads are reaped as the server goes: a week of soak polls opens too many to keep.
    for (const std::uint64_t ended : ended_connections) {
      if (auto thread = connection_threads.extract(ended)) thread.mapped().join();
    }
    ended_connections.clear();
    const std::uint64_t connection = next_connection++;
    open_sockets[connection] = socket.native_handle();
    connection_threads.emplace(connection,
                               std::thread([this, connection, socket = std::move(socket)]() mutable {
                                 serve(connection, std::move(socket));
                               }));
  }
}

void FakePlatform::Impl::serve(std::uint64_t connection, tcp::socket socket) {
  try {
    if (tls) {
      beast::ssl_stream<tcp::socket> stream(std::move(socket), *tls);
      beast::error_code ec;
      stream.handshake(net::ssl::stream_base::server, ec);
      if (!ec) serve_http(connection, stream);
      forget(connection);
    } else {
      serve_http(connection, socket);
      forget(connection);
    }
  } catch (...) {
    // A broken connection ends its own thread and nothing else.
    forget(connection);
  }
}

template <class Stream>
void FakePlatform::Impl::serve_http(std::uint64_t connection, Stream& stream) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec) return;
    const http::request<http::string_body>& message = parser.get();
    Request request = to_request(message);
    {
      std::lock_guard lock(mutex);
      log.push_back(request);
    }

    if (websocket::is_upgrade(message)) {
      WebSocketHandler handler;
      {
        std::lock_guard lock(mutex);
        if (const auto found = most_specific(websockets, request.path,
                                             [](const auto& entry) { return entry.first; });
            found != websockets.end())
          handler = found->second;
      }
      if (handler) {
        serve_websocket(connection, std::move(stream), message, request, handler);
        return;
      }
    }

    std::optional<Script> script;
    {
      std::lock_guard lock(mutex);
      const auto found = most_specific(scripts, request.path, [&](const auto& entry) {
        return entry.first.first == request.method ? entry.first.second : std::string();
      });
      if (found != scripts.end()) script = found->second;
    }
    Response response = dispatch(request);
    auto misbehaviour = Script::Misbehaviour::None;
    if (script) {
      if (script->delay.count() > 0 && wait_for_stop(script->delay)) return;
      if (script->status) response.status = *script->status;
      if (script->body) response.body = *script->body;
      for (const auto& header : script->headers) response.headers.push_back(header);
      misbehaviour = script->misbehaviour;
    }

    switch (misbehaviour) {
      case Script::Misbehaviour::Hang:
        hold_until_stop();
        return;
      case Script::Misbehaviour::Garbage: {
        const std::string garbage = "\x01\x02 this is not HTTP \xff\xfe\r\n\r\n";
        net::write(stream, net::buffer(garbage), ec);
        return;
      }
      case Script::Misbehaviour::CloseMidBody: {
        std::string head =
            head_of(response) + "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n";
        head += response.body.substr(0, response.body.size() / 2);
        net::write(stream, net::buffer(head), ec);
        return;
      }
      case Script::Misbehaviour::SlowBody: {
        const std::string head =
            head_of(response) + "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n";
        net::write(stream, net::buffer(head), ec);
        constexpr std::size_t kPieces = 10;
        const std::size_t piece = (response.body.size() + kPieces - 1) / kPieces;
        for (std::size_t at = 0; !ec && at < response.body.size(); at += piece) {
          if (at > 0 && wait_for_stop(script->pause)) return;
          net::write(stream, net::buffer(response.body.substr(at, piece)), ec);
        }
        if (ec || !message.keep_alive()) return;
        continue;
      }
      case Script::Misbehaviour::EndlessBody: {
        net::write(stream, net::buffer(head_of(response) + "Transfer-Encoding: chunked\r\n\r\n"), ec);
        const std::string chunk = "4000\r\n" + std::string(0x4000, ' ') + "\r\n";
        while (!ec && !wait_for_stop(std::chrono::milliseconds(0)))
          net::write(stream, net::buffer(chunk), ec);
        return;
      }
      case Script::Misbehaviour::Trickle: {
        const std::string head = head_of(response) + "Transfer-Encoding: chunked\r\n\r\n";
        for (std::size_t at = 0; !ec;) {
          if (at > 0 && wait_for_stop(script->pause)) return;
          if (at < head.size()) {
            const std::size_t line_end = head.find("\r\n", at) + 2;
            net::write(stream, net::buffer(head.data() + at, line_end - at), ec);
            at = line_end;
          } else {
            net::write(stream, net::buffer(std::string_view("1\r\n \r\n")), ec);  // one byte of body
          }
        }
        return;
      }
      case Script::Misbehaviour::None:
        break;
    }

    http::response<http::string_body> out;
    out.version(message.version());
    out.result(static_cast<unsigned>(response.status));
    for (const auto& [name, value] : response.headers) out.insert(name, value);
    out.body() = std::move(response.body);
    out.keep_alive(message.keep_alive());
    out.prepare_payload();
    http::write(stream, out, ec);
    if (ec || !out.keep_alive()) return;
  }
}

template <class Stream>
void FakePlatform::Impl::serve_websocket(std::uint64_t connection, Stream&& stream,
                                         const http::request<http::string_body>& upgrade,
                                         const Request& request, const WebSocketHandler& handler) {
  websocket::stream<std::decay_t<Stream>> ws(std::move(stream));
  beast::error_code ec;
  ws.accept(upgrade, ec);
  if (!ec) {
    BeastWebSocketSession<std::decay_t<Stream>> session(
        ws, request, [this](std::chrono::milliseconds duration) { return wait_for_stop(duration); });
    try {
      handler(session);
    } catch (...) {
      // A failing handler ends its connection only.
    }
    session.close(1000);
  }
  // Forget the descriptor before the stream closes it.
  forget(connection);
}

Response FakePlatform::Impl::dispatch(Request& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex);
    for (auto route = routes.rbegin(); route != routes.rend(); ++route) {
      std::map<std::string, std::string> params;
      if (route->method == request.method && match_route(route->pattern, request.path, params)) {
        handler = route->handler;
        request.params = std::move(params);
        break;
      }
    }
  }
  if (!handler) return Response::text(404, "Not Found");
  try {
    return handler(request);
  } catch (const std::exception& error) {
    return Response::text(500, error.what());
  }
}

// ---- FakePlatform -------------------------------------------------------------

FakePlatform::FakePlatform(FakePlatformOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->accounts.push_back(demo_account());
  register_platform_routes(*this);
}

FakePlatform::~FakePlatform() { stop(); }

void FakePlatform::start() {
  Impl& impl = *impl_;
  if (impl.options.tls) {
    impl.tls.emplace(net::ssl::context::tls_server);
    impl.tls->use_certificate_chain_file(impl.options.tls->certificate_chain_file);
    impl.tls->use_private_key_file(impl.options.tls->private_key_file, net::ssl::context::pem);
  }
  const tcp::endpoint endpoint(net::ip::make_address(impl.options.host), impl.options.port);
  try {
    impl.acceptor.emplace(impl.io);
    impl.acceptor->open(endpoint.protocol());
    impl.acceptor->set_option(net::socket_base::reuse_address(true));
    impl.acceptor->bind(endpoint);
    impl.acceptor->listen();
  } catch (const std::exception& error) {
    throw std::runtime_error("cannot listen on " + impl.options.host + ":" +
                             std::to_string(impl.options.port) + ": " + error.what());
  }
  impl.port = impl.acceptor->local_endpoint().port();
  {
    std::lock_guard lock(impl.mutex);
    impl.started = true;
  }
  impl.accept_thread = std::thread([&impl] { impl.accept_loop(); });
}

void FakePlatform::stop() {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.mutex);
    if (!impl.started || impl.stopping) return;
    impl.stopping = true;
    for (const auto& [connection, descriptor] : impl.open_sockets) ::shutdown(descriptor, SHUT_RDWR);
  }
  impl.stop_signal.notify_all();
  ::shutdown(impl.acceptor->native_handle(), SHUT_RDWR);
  impl.accept_thread.join();
  std::map<std::uint64_t, std::thread> threads;
  {
    std::lock_guard lock(impl.mutex);
    threads.swap(impl.connection_threads);
  }
  for (auto& [connection, thread] : threads) thread.join();
  beast::error_code ec;
  impl.acceptor->close(ec);
}

std::uint16_t FakePlatform::port() const { return impl_->port; }

std::string FakePlatform::url() const {
  return std::string(impl_->options.tls ? "https" : "http") + "://" + impl_->options.host + ":" +
         std::to_string(impl_->port);
}

void FakePlatform::route(std::string method, std::string pattern, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  std::erase_if(impl_->routes,
                [&](const Impl::Route& r) { return r.method == method && r.pattern == pattern; });
  impl_->routes.push_back({std::move(method), std::move(pattern), std::move(handler)});
}

void FakePlatform::on_websocket(std::string pattern, WebSocketHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->websockets[std::move(pattern)] = std::move(handler);
}

void FakePlatform::script(std::string method, std::string pattern, Script script) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[{std::move(method), std::move(pattern)}] = std::move(script);
}

void FakePlatform::clear_scripts() {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.clear();
}

std::vector<Request> FakePlatform::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<Request> FakePlatform::requests_to(std::string_view pattern) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Request> out;
  for (const auto& request : impl_->log)
    if (matches_route(pattern, request.path)) out.push_back(request);
  return out;
}

void FakePlatform::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

Account FakePlatform::demo_account() {
  return Account{"jeanne.martin@example.fr", "motdepasse",
                 nlohmann::json{{"userId", "8f2c1e04-5b7a-4d0e-9a51-3c6b2d7e9f10"},
                                {"username", "jeanne.martin"},
                                {"firstName", "Jeanne"},
                                {"lastName", "Martin"},
                                {"type", "ELEVE"},
                                {"structureIds", {"0751234A"}},
                                {"classId", "3eme-B"},
                                {"login", "jeanne.martin"}}};
}

void FakePlatform::add_account(Account account) {
  std::lock_guard lock(impl_->mutex);
  impl_->accounts.push_back(std::move(account));
}

std::optional<Account> FakePlatform::find_account(std::string_view email, std::string_view password) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& account : impl_->accounts)
    if (account.email == email && account.password == password) return account;
  return std::nullopt;
}

std::string FakePlatform::open_session(const Account& account) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string id = "s" + std::to_string(random()) + std::to_string(random());
  std::lock_guard lock(impl_->mutex);
  impl_->sessions[id] = account.email;
  return id;
}

void FakePlatform::close_session(std::string_view session_id) {
  std::lock_guard lock(impl_->mutex);
  impl_->sessions.erase(std::string(session_id));
}

std::optional<Account> FakePlatform::signed_in_account(const Request& request) const {
  const auto session_id = request.cookie("oneSessionId");
  if (!session_id) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  const auto session = impl_->sessions.find(*session_id);
  if (session == impl_->sessions.end()) return std::nullopt;
  for (const auto& account : impl_->accounts)
    if (account.email == session->second) return account;
  return std::nullopt;
}

void FakePlatform::publish_homework(PublishedHomework homework) {
  std::lock_guard lock(impl_->mutex);
  impl_->published_homework.push_back(std::move(homework));
}

std::vector<PublishedHomework> FakePlatform::published_homework() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->published_homework;
}

void FakePlatform::publish_course(nlohmann::json course) {
  std::lock_guard lock(impl_->mutex);
  impl_->published_courses.push_back(std::move(course));
}

std::vector<nlohmann::json> FakePlatform::published_courses() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->published_courses;
}

void FakePlatform::push_chat_frame(std::string text) {
  std::lock_guard lock(impl_->mutex);
  impl_->chat_frames.push_back(std::move(text));
}

std::vector<std::string> FakePlatform::chat_frames_from(std::size_t& cursor) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> frames;
  for (; cursor < impl_->chat_frames.size(); ++cursor) frames.push_back(impl_->chat_frames[cursor]);
  return frames;
}

std::size_t FakePlatform::chat_frame_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->chat_frames.size();
}

RefusingPort::RefusingPort() {
  net::io_context io;
  net::ip::tcp::socket socket(io);
  socket.open(net::ip::tcp::v4());
  socket.bind({net::ip::make_address("127.0.0.1"), 0});
  port_ = socket.local_endpoint().port();
  fd_ = socket.release();
}

RefusingPort::~RefusingPort() { ::close(fd_); }

std::string RefusingPort::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace velmora::fake
