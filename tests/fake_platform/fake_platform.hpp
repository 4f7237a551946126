#pragma once

// A fake platform server for tests and demos: HTTP/1.1 (plain or TLS) on a
// loopback port, with routes registered per area (routes_*.cpp), per-test
// scripting of answers and misbehaviours, a log of what it received, and a
// WebSocket upgrade hook, all on the same host and port.
//
// Threads: one accepting thread and one thread per connection. Route handlers
// and WebSocket handlers run on the connection's thread; every public method
// may be called from any thread. stop() (also the destructor) closes every
// connection, wakes hung and delayed answers, and joins every thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::fake {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string path;   // the target before "?"
  std::string query;  // the target after "?", without it
  Headers headers;
  std::string body;
  std::map<std::string, std::string>
      params;  // values of the route's {param} segments, "*" for a prefix route

  std::optional<std::string> header(std::string_view name) const;  // first one, name case-insensitive
  std::optional<std::string> cookie(std::string_view name) const;  // from the Cookie header
  // The body as application/x-www-form-urlencoded fields, decoded, in order.
  std::vector<std::pair<std::string, std::string>> form() const;
};

struct Response {
  int status = 200;
  Headers headers;  // sent in order; repeat a name (Set-Cookie) to send it several times
  std::string body;

  static Response json(int status, std::string body);
  static Response text(int status, std::string body);
  Response& with_header(std::string name, std::string value);
};

using Handler = std::function<Response(const Request&)>;

// Per-test scripting of one method and path or route pattern (query ignored),
// applied to every matching request until cleared. The route still runs (and
// logs); then the status and body are replaced when given and the headers are added.
struct Script {
  enum class Misbehaviour {
    None,
    Hang,          // never answer; the connection is held until the server stops
    CloseMidBody,  // announce the whole body, send half of it, close
    Garbage,       // answer bytes that are not HTTP, then close
    SlowBody,      // send the headers, then the body in ten pieces `pause` apart
    EndlessBody,   // send the headers, then a chunked body of blanks that never ends
    Trickle,       // send the status line, each header line, then one body byte at a time, `pause`
                   // apart; the (chunked) body never ends
  };
  std::optional<int> status{};
  std::optional<std::string> body{};
  Headers headers{};
  Misbehaviour misbehaviour = Misbehaviour::None;
  std::chrono::milliseconds delay{0};  // before answering (cut short by stop())
  std::chrono::milliseconds pause{0};  // between the pieces of a slow body, the bytes of a trickle
};

// One upgraded WebSocket connection, handed to the handler on the connection's
// thread. Use it from that thread only. When the handler returns, the
// connection is closed normally unless it was closed or dropped already.
class WebSocketSession {
 public:
  virtual ~WebSocketSession() = default;
  virtual const Request& request() const = 0;          // the upgrade request
  virtual bool send_text(std::string_view text) = 0;   // false once the connection is gone
  virtual bool send_raw(std::string_view bytes) = 0;   // as they are, not framed: broken frames
  virtual std::optional<std::string> read_text() = 0;  // blocks; nullopt once closed
  virtual void close(std::uint16_t code = 1000) = 0;   // close handshake
  virtual void drop() = 0;                             // cut the TCP connection, no close frame
  // Sleeps up to `duration`; true as soon as the server is stopping.
  virtual bool wait_for_stop(std::chrono::milliseconds duration) = 0;
};

using WebSocketHandler = std::function<void(WebSocketSession&)>;

struct TlsFiles {
  std::string certificate_chain_file;  // PEM: server certificate (then intermediates)
  std::string private_key_file;        // PEM
};

struct FakePlatformOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: an ephemeral port
  std::optional<TlsFiles> tls{};
};

// A user the fake platform knows: sign-in form values and the user record.
struct Account {
  std::string email;
  std::string password;
  nlohmann::json user;  // the answer of "/auth/oauth2/userinfo"
};

// One homework item, due `due_in_days` after the first day of the request.
struct PublishedHomework {
  std::int64_t id = 0;
  int due_in_days = 1;
  std::string subject;
  std::string description;
};

class FakePlatform {
 public:
  // Registers the platform's routes (register_platform_routes) and the demo account.
  explicit FakePlatform(FakePlatformOptions options = {});
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // Binds and starts serving; throws std::runtime_error when it cannot bind.
  void start();
  void stop();
  std::uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:<port>" (https with TLS)

  // A route: method ("GET", "POST"...) and a path pattern whose segments are
  // literal or "{name}"; a pattern ending in "/*" matches every path under it.
  // A later registration of the same method and pattern replaces the earlier.
  void route(std::string method, std::string pattern, Handler handler);
  // Scripts, WebSocket handlers and request queries take a path or a route
  // pattern as above; where several match a request, its exact path wins.
  // Upgrade requests matching `pattern` are accepted and handed to the handler.
  void on_websocket(std::string pattern, WebSocketHandler handler);

  void script(std::string method, std::string pattern, Script script);
  void clear_scripts();

  std::vector<Request> requests() const;
  std::vector<Request> requests_to(std::string_view pattern) const;
  void clear_requests();

  // Accounts and signed-in sessions ("oneSessionId" cookie values).
  static Account demo_account();
  void add_account(Account account);
  std::optional<Account> find_account(std::string_view email, std::string_view password) const;
  std::string open_session(const Account& account);  // a new session id
  void close_session(std::string_view session_id);
  // The account whose session the request's "oneSessionId" cookie names.
  std::optional<Account> signed_in_account(const Request& request) const;

  // Live data for demos and end-to-end tests.
  // Homework handed out after start, served after the fixed list.
  void publish_homework(PublishedHomework homework);
  std::vector<PublishedHomework> published_homework() const;
  // Timetable entries added after start (platform JSON), served after the fixed ones.
  void publish_course(nlohmann::json course);
  std::vector<nlohmann::json> published_courses() const;
  // A text frame for every open connection of the chat WebSocket registered by
  // register_chat_routes; each connection sends the frames pushed after it opened.
  void push_chat_frame(std::string text);
  // The frames pushed from index `cursor` on; moves the cursor past them.
  std::vector<std::string> chat_frames_from(std::size_t& cursor) const;
  std::size_t chat_frame_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback address where connections are refused: the port stays bound (so no
// other program takes it) but nothing listens on it.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::string url() const;  // http://127.0.0.1:<port>

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The routes of the platform, one function per area (routes_<area>.cpp).
void register_platform_routes(FakePlatform& platform);
void register_auth_routes(FakePlatform& platform);
void register_dashboard_routes(FakePlatform& platform);
// The demo server's extras: a course starting a few minutes after start, homework
// published every few minutes, and POST "/demo/call" and "/demo/homework" to push a
// call on the chat WebSocket or publish homework at once.
void register_demo_routes(FakePlatform& platform);
// The soak's data (bench/soak), counted in polls: a new homework every 3 polls and a
// timeline entry every 5 (the latest few only), unread counts rising and falling,
// a call on the chat WebSocket every 300; GET "/soak/polls" answers the count.
// The other data sets serve answers no platform sends, the same on every poll, each under the
// program's caps: `at_caps`, the homework, timeline and chat-room answers as lists at both caps
// (10,000 entries, just under 8 MiB); `kept_member` or `long_message`, a timeline of one entry
// just under 8 MiB (a member the program keeps holding about 2.8 million empty arrays, or a
// message of one 8 MiB text); `kept_at_cap`, one entry whose kept member holds as many empty
// arrays as the program's count of values lets the answer hold; `long_words`, `long_prose` and
// `long_accents`, every text the dashboard shows as long as its answer lets it be (the next
// course's subject and room, five unread rooms' names, five homework subjects and due dates, the
// user's first name), as one word, ordinary words or two-byte characters; `long_markup`, five
// homework descriptions and five messages of megabytes of markup around a short text.
enum class SoakData {
  ordinary,
  at_caps,
  kept_member,
  kept_at_cap,
  long_message,
  long_words,
  long_prose,
  long_accents,
  long_markup
};
// The data set named on the command line ("ordinary", "at-caps", "kept-member", "kept-at-cap",
// "long-message", "long-words", "long-prose", "long-accents", "long-markup").
std::optional<SoakData> soak_data_named(std::string_view name);
void register_soak_routes(FakePlatform& platform, SoakData data = SoakData::ordinary);

// A long text of at most `bytes` bytes of UTF-8: one word, ordinary words, two-byte characters, or
// four-byte characters (a pair of surrogates each in a web page).
enum class TextShape { word, words, two_byte, four_byte };
std::string long_text(TextShape shape, std::size_t bytes);
// A local time as the platform's timetable writes it ("%Y-%m-%dT%H:%M:%S").
std::string local_time_text(std::chrono::system_clock::time_point when);
// The timetable's answer of one course of an hour, starting an hour after the call: asked for
// anew on each request, it stays the next course.
nlohmann::json course_in_an_hour(const std::string& subject, const std::string& room);
// The chat's "call-started" frame, with the request's roomId, startedBy and voiceOnly if given.
nlohmann::json call_started(const nlohmann::json& request);
// Publishes the next homework of the demo's list.
void publish_demo_homework(FakePlatform& platform);

}  // namespace velmora::fake
