#include "http_proxy.hpp"

#include <sys/socket.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace velmora::fake {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

struct HttpProxy::Impl {
  net::io_context io;
  std::optional<tcp::acceptor> acceptor;
  std::uint16_t port = 0;
  std::thread accept_thread;
  std::optional<std::string> required_authorization;

  mutable std::mutex mutex;
  std::condition_variable released;  // of held tunnels, or the proxy stopping
  bool stopping = false;
  bool holding = false;
  std::vector<std::string> seen;
  std::set<int> open_sockets;  // cut by stop()
  std::vector<std::thread> connection_threads;

  // Registers a socket to be cut at stop; false when the proxy is stopping already.
  bool track(tcp::socket& socket) {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    open_sockets.insert(socket.native_handle());
    return true;
  }
  void untrack(tcp::socket& socket) {
    std::lock_guard lock(mutex);
    open_sockets.erase(socket.native_handle());
  }
  void record(std::string line) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(line));
  }

  std::optional<tcp::socket> connect(std::string_view authority) {
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    tcp::socket upstream(io);
    beast::error_code ec;
    tcp::resolver resolver(io);
    const auto endpoints = resolver.resolve(std::string(authority.substr(0, colon)),
                                            std::string(authority.substr(colon + 1)), ec);
    if (ec) return std::nullopt;
    net::connect(upstream, endpoints, ec);
    if (ec || !track(upstream)) return std::nullopt;
    return upstream;
  }

  void accept_loop();
  void serve(tcp::socket client);
  void tunnel(tcp::socket& client, beast::flat_buffer& buffer, const std::string& authority);
  bool forward(tcp::socket& client, http::request<http::string_body>& request);
};

namespace {

// Copies bytes one way until either side ends, then cuts both so the other way ends too.
void pipe(tcp::socket& from, tcp::socket& to) {
  std::array<char, 16 * 1024> data{};
  beast::error_code ec;
  for (;;) {
    const std::size_t n = from.read_some(net::buffer(data), ec);
    if (ec) break;
    net::write(to, net::buffer(data.data(), n), ec);
    if (ec) break;
  }
  ::shutdown(from.native_handle(), SHUT_RDWR);
  ::shutdown(to.native_handle(), SHUT_RDWR);
}

void answer_authentication_required(tcp::socket& client) {
  beast::error_code ec;
  net::write(
      client,
      net::buffer(std::string_view("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                   "Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n")),
      ec);
}

void answer_bad_gateway(tcp::socket& client) {
  beast::error_code ec;
  net::write(client, net::buffer(std::string_view("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")),
             ec);
}

}  // namespace

void HttpProxy::Impl::accept_loop() {
  for (;;) {
    tcp::socket socket(io);
    beast::error_code ec;
    acceptor->accept(socket, ec);
    std::lock_guard lock(mutex);
    if (stopping) return;
    if (ec) continue;
    open_sockets.insert(socket.native_handle());
    connection_threads.emplace_back(
        [this, socket = std::move(socket)]() mutable { serve(std::move(socket)); });
  }
}

void HttpProxy::Impl::serve(tcp::socket client) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    beast::error_code ec;
    http::read(client, buffer, request, ec);
    if (ec) break;
    const std::string target(request.target());
    record(std::string(request.method_string()) + " " + target);
    if (required_authorization && request[http::field::proxy_authorization] != *required_authorization) {
      answer_authentication_required(client);
      break;
    }
    if (request.method() == http::verb::connect) {
      tunnel(client, buffer, target);
      break;
    }
    if (!forward(client, request)) break;
  }
  untrack(client);
}

void HttpProxy::Impl::tunnel(tcp::socket& client, beast::flat_buffer& buffer, const std::string& authority) {
  {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return !holding || stopping; });
  }
  auto upstream = connect(authority);
  if (!upstream) return answer_bad_gateway(client);
  beast::error_code ec;
  net::write(client, net::buffer(std::string_view("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
  if (!ec && buffer.size() > 0) net::write(*upstream, buffer.data(), ec);
  if (!ec) {
    std::thread back([&] { pipe(*upstream, client); });
    pipe(client, *upstream);
    back.join();
  }
  untrack(*upstream);
}

// One request in absolute form, on a connection of its own to the server. false: the client's connection
// ends.
bool HttpProxy::Impl::forward(tcp::socket& client, http::request<http::string_body>& request) {
  const std::string target(request.target());
  constexpr std::string_view kScheme = "http://";
  if (!std::string_view(target).starts_with(kScheme)) {
    answer_bad_gateway(client);
    return false;
  }
  const std::size_t slash = target.find('/', kScheme.size());
  const std::string authority = target.substr(kScheme.size(), slash - kScheme.size());
  auto upstream = connect(authority);
  if (!upstream) {
    answer_bad_gateway(client);
    return false;
  }
  const bool keep_alive = request.keep_alive();
  request.target(slash == std::string::npos ? "/" : target.substr(slash));
  request.keep_alive(false);
  beast::error_code ec;
  http::write(*upstream, request, ec);
  beast::flat_buffer upstream_buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  if (!ec) http::read(*upstream, upstream_buffer, parser, ec);
  untrack(*upstream);
  if (ec) {
    answer_bad_gateway(client);
    return false;
  }
  auto response = parser.release();
  response.keep_alive(keep_alive);
  http::write(client, response, ec);
  return !ec && keep_alive;
}

HttpProxy::HttpProxy(std::optional<std::string> required_authorization) : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.required_authorization = std::move(required_authorization);
  const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  impl.acceptor.emplace(impl.io);
  impl.acceptor->open(endpoint.protocol());
  impl.acceptor->bind(endpoint);
  impl.acceptor->listen();
  impl.port = impl.acceptor->local_endpoint().port();
  impl.accept_thread = std::thread([&impl] { impl.accept_loop(); });
}

HttpProxy::~HttpProxy() { stop(); }

void HttpProxy::stop() {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.mutex);
    if (impl.stopping) return;
    impl.stopping = true;
    for (const int descriptor : impl.open_sockets) ::shutdown(descriptor, SHUT_RDWR);
  }
  impl.released.notify_all();
  ::shutdown(impl.acceptor->native_handle(), SHUT_RDWR);
  impl.accept_thread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl.mutex);
    threads.swap(impl.connection_threads);
  }
  for (auto& thread : threads) thread.join();
  beast::error_code ec;
  impl.acceptor->close(ec);
}

std::string HttpProxy::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<std::string> HttpProxy::seen() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

void HttpProxy::hold_tunnels() {
  std::lock_guard lock(impl_->mutex);
  impl_->holding = true;
}

void HttpProxy::release_tunnels() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->holding = false;
  }
  impl_->released.notify_all();
}

}  // namespace velmora::fake
