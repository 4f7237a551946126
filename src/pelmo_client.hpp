#pragma once

// The client of one platform server: the parsed server address, and one libcurl
// share handle holding the cookie store (and the TLS session and DNS caches) of
// every request made through this client or any of its copies. Copies are
// cheap and may be used from several threads at once.
//
// Every request follows one pattern:
//   1. the path ("/auth/login", may hold a query) replaces the server address's
//      own path, query and fragment; a path that cannot be joined fails with
//      Internal "URL invalide (<path>): <parser message>" and nothing is sent;
//   2. the request carries only the User-Agent "velmora-desktop", the Cookie
//      header of the store and, with a body, its Content-Type;
//   3. a transport failure (connection, TLS, sending, receiving) fails with
//      Network and libcurl's message; the answer's cookies are stored whatever
//      its status; redirects are never followed. Proxies come from the
//      environment, as libcurl reads them; only the platform's answer is judged,
//      never a proxy's tunnel answer. The limits of `platform_limits` bound the
//      connection, the silence, the whole request and the body; passing one fails
//      with Network and a French text of ours.
// `send` stops there and hands back the status (and the body when asked for);
// `fetch` completes the pattern for data requests:
//   401 -> NoSession (body not read), 200..299 -> the body text (the caller
//   decodes it; a decoding failure is Network), any other status ->
//   Server(status, failure_text) (body not read).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "models.hpp"
#include "shell/transfer_limits.hpp"
#include "url.hpp"

namespace velmora {

struct RequestBody {
  std::string content_type;
  std::string data;
};

struct PlatformRequest {
  std::string method;  // "GET" or "POST"
  std::string path;    // begins with "/"
  std::optional<RequestBody> body;

  static PlatformRequest get(std::string path) { return {"GET", std::move(path), std::nullopt}; }
  static PlatformRequest post_json(std::string path, std::string json_text) {
    return {"POST", std::move(path), RequestBody{"application/json", std::move(json_text)}};
  }
};

// Which answers' bodies `send` reads; the others are dropped once the headers are in.
enum class ReadBody { Never, OnSuccess, Always };

struct PlatformResponse {
  std::uint16_t status = 0;
  std::string body;  // empty unless read
};

class PelmoClient {
 public:
  // A client for the server address exactly as given (no trimming, no scheme
  // added). Config "URL du serveur invalide: ..." when it does not parse.
  static Result<PelmoClient> create(std::string_view server_url);
  // Tests only: trusts the certificate authorities of ca_file instead of the system's.
  static Result<PelmoClient> create(std::string_view server_url, std::string ca_file);

  const Url& base_url() const { return base_url_; }

  // The Cookie header text the store holds for base_url ("a=1; b=2"), absent
  // when no cookie matches or the text holds a byte other than visible ASCII or tab.
  std::optional<std::string> cookie_header() const;

  // Puts a stored Cookie header text back into the store: every "name=value"
  // pair becomes a session cookie of base_url's host with base_url's default path.
  void restore_cookies(std::string_view cookie_text) const;

  // Steps 1 to 3 of the pattern (see above).
  Result<PlatformResponse> send(const PlatformRequest& request, ReadBody read_body) const;
  // The whole pattern; the result is the 2xx body text.
  Result<std::string> fetch(const PlatformRequest& request, std::string_view failure_text) const;

 private:
  struct Shared;
  PelmoClient(Url base_url, std::shared_ptr<Shared> shared)
      : base_url_(std::move(base_url)), shared_(std::move(shared)) {}

  Url base_url_;
  std::shared_ptr<Shared> shared_;  // cookie store + HTTP client, shared by copies
};

// Every platform request's limits: connection 30 s, silence 120 s, whole request
// 5 min, answer 8 MiB.
// Read by every new request. Only tests change them; the program keeps the defaults.
void set_platform_limits(const shell::TransferLimits& limits);
shell::TransferLimits platform_limits();

// application/x-www-form-urlencoded serialisation of name/value pairs, in order.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields);

// POST "/auth/login" with the form email, password; sending steps only.
Result<PlatformResponse> send_login_request(const PelmoClient& client, std::string_view email,
                                            std::string_view password);
// GET "/auth/logout"; its outcome is of no interest to anyone.
void send_logout_request(const PelmoClient& client);
// GET "/auth/oauth2/userinfo": the signed-in user's record.
Result<UserInfo> fetch_user_info(const PelmoClient& client);

}  // namespace velmora
