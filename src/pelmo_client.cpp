#include "pelmo_client.hpp"

#include <curl/curl.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace velmora {

namespace {

constexpr const char* kUserAgent = "velmora-desktop";
// Real answers are under 1 MiB; a request that trickles cannot hold its caller (a sign-in,
// the restore at start-up) for more than a few minutes.
constexpr shell::TransferLimits kDefaultLimits{.duration_limit = std::chrono::minutes(5),
                                               .max_body_bytes = 8 * 1024 * 1024};

std::mutex limits_mutex;
shell::TransferLimits limits_setting = kDefaultLimits;

void global_init() {
  static const CURLcode once = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)once;
}

bool is_visible_ascii_or_tab(std::string_view text) {
  for (const unsigned char c : text)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + separator.size();
  }
}

// RFC 6265 5.1.4 path-match.
bool path_matches(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

// RFC 6265 5.1.3 domain-match; host-only cookies match their host exactly.
bool domain_matches(const std::string& host, std::string domain, bool include_subdomains) {
  if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
  domain = lower(domain);
  if (host == domain) return true;
  return include_subdomains && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

struct Transfer {
  explicit Transfer(const shell::TransferLimits& limits) : guard(limits) {}
  bool read_body = false;
  ReadBody policy = ReadBody::Never;
  bool stopped_after_headers = false;
  CURL* easy = nullptr;
  std::string body;
  shell::TransferGuard guard;
};

long response_code(CURL* easy) {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// Through a proxy the tunnel's own answer never reaches here (CURLOPT_SUPPRESS_CONNECT_HEADERS):
// only the platform's answer is judged.
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line != "\r\n" && line != "\n") return size * count;
  // End of a header block: the cookies of these headers are already stored.
  const long status = response_code(transfer.easy);
  if (status >= 100 && status < 200) return size * count;  // interim answer, the final one follows
  const bool success = status >= 200 && status < 300;
  transfer.read_body =
      transfer.policy == ReadBody::Always || (transfer.policy == ReadBody::OnSuccess && success);
  if (transfer.read_body) return size * count;
  transfer.stopped_after_headers = true;
  return 0;  // the body is not wanted: end the transfer here
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  return transfer.guard.append(transfer.body, data, size * count) ? size * count : 0;
}

}  // namespace

// The cookie store and the HTTP client: one libcurl share handle whose data
// (cookies, TLS sessions, DNS) may be used from several threads, each kind
// guarded by its own lock as libcurl requires. The connection cache is not
// shared: libcurl does not support sharing it between concurrent threads, so
// each request has its own connection (TLS sessions are still resumed).
struct PelmoClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::optional<std::string> ca_file;

  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() {
    if (share != nullptr) curl_share_cleanup(share);
  }

  // libcurl only asks for the kinds shared above, all below CURL_LOCK_DATA_LAST.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) noexcept {
    static_cast<Shared*>(user)->locks[data].unlock();
  }

  // An easy handle bound to the share (cookie engine on), for one transfer or a store access.
  CURL* new_easy() const {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return nullptr;
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    return easy;
  }
};

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

Result<PelmoClient> PelmoClient::create(std::string_view server_url) {
  auto base_url = Url::parse(server_url);
  if (!base_url) return fail(AppError::config("URL du serveur invalide: " + base_url.error()));
  global_init();
  auto shared = std::make_shared<Shared>();
  shared->share = curl_share_init();
  if (shared->share == nullptr) return fail(AppError::from_http_error("échec de curl_share_init"));
  for (const auto data : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
    if (const CURLSHcode code = curl_share_setopt(shared->share, CURLSHOPT_SHARE, data); code != CURLSHE_OK)
      return fail(AppError::from_http_error(curl_share_strerror(code)));
  }
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  return PelmoClient(std::move(*base_url), std::move(shared));
}

Result<PelmoClient> PelmoClient::create(std::string_view server_url, std::string ca_file) {
  auto client = create(server_url);
  if (client) client->shared_->ca_file = std::move(ca_file);
  return client;
}

std::optional<std::string> PelmoClient::cookie_header() const {
  EasyHandle easy(shared_->new_easy(), curl_easy_cleanup);
  if (!easy) return std::nullopt;
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(easy.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK) return std::nullopt;
  HeaderList cookies(list, curl_slist_free_all);

  const std::string host = lower(base_url_.host().value_or(""));
  const std::string path = base_url_.path().empty() ? "/" : base_url_.path();
  const bool secure_request = lower(base_url_.scheme()) == "https";
  const auto now = static_cast<long long>(std::time(nullptr));
  std::string header;
  // Each line is libcurl's cookie-file form:
  // domain, include-subdomains, path, secure, expiry, name, value (tab-separated).
  for (const curl_slist* item = cookies.get(); item != nullptr; item = item->next) {
    std::string_view line(item->data);
    if (line.starts_with("#HttpOnly_")) line.remove_prefix(10);
    const auto fields = split(line, "\t");
    if (fields.size() < 7) continue;
    const long long expires = std::strtoll(std::string(fields[4]).c_str(), nullptr, 10);
    if (!domain_matches(host, std::string(fields[0]), fields[1] == "TRUE")) continue;
    if (!path_matches(path, fields[2])) continue;
    if (fields[3] == "TRUE" && !secure_request) continue;
    if (expires != 0 && expires <= now) continue;
    if (!header.empty()) header += "; ";
    header.append(fields[5]).append("=").append(fields[6]);
  }
  if (header.empty() || !is_visible_ascii_or_tab(header)) return std::nullopt;
  return header;
}

void PelmoClient::restore_cookies(std::string_view cookie_text) const {
  EasyHandle easy(shared_->new_easy(), curl_easy_cleanup);
  const auto host = base_url_.host();
  if (!easy || !host) return;
  for (const std::string_view pair : split(cookie_text, "; ")) {
    const std::size_t equals = pair.find('=');
    if (equals == 0 || equals == std::string_view::npos) continue;
    if (pair.find_first_of("\t\r\n") != std::string_view::npos) continue;  // cannot be a cookie
    // A host-only session cookie for the whole host, in libcurl's cookie-file form: every
    // platform request replaces the address's path, so a cookie scoped to that path is never sent.
    const std::string line = *host + "\tFALSE\t/\tFALSE\t0\t" +
                             std::string(pair.substr(0, equals)) + "\t" +
                             std::string(pair.substr(equals + 1));
    curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, line.c_str());
  }
}

Result<PlatformResponse> PelmoClient::send(const PlatformRequest& request, ReadBody read_body) const {
  const auto url = base_url_.join(request.path);
  if (!url) return fail(AppError::internal("URL invalide (" + request.path + "): " + url.error()));
  EasyHandle easy(shared_->new_easy(), curl_easy_cleanup);
  if (!easy) return fail(AppError::from_http_error("échec de curl_easy_init"));
  CURL* handle = easy.get();

  Transfer transfer(platform_limits());
  transfer.policy = read_body;
  transfer.easy = handle;
  HeaderList headers(curl_slist_append(nullptr, "Expect:"), curl_slist_free_all);
  const std::string target = url->to_string();

  curl_easy_setopt(handle, CURLOPT_URL, target.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  transfer.guard.attach(handle);
  // Keep-alive probes notice a connection that died (sleep, network change);
  // a live server that is merely slow is never cut off.
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  if (shared_->ca_file) curl_easy_setopt(handle, CURLOPT_CAINFO, shared_->ca_file->c_str());
  if (request.method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    const std::string& data = request.body ? request.body->data : std::string();
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, data.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    const std::string content_type = "Content-Type: " + request.body->content_type;
    headers.reset(curl_slist_append(headers.release(), content_type.c_str()));
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.stopped_after_headers))
    return fail(AppError::from_http_error(transfer.guard.failure(code)));
  return PlatformResponse{static_cast<std::uint16_t>(response_code(handle)),
                          transfer.read_body ? std::move(transfer.body) : std::string()};
}

Result<std::string> PelmoClient::fetch(const PlatformRequest& request, std::string_view failure_text) const {
  auto response = send(request, ReadBody::OnSuccess);
  if (!response) return fail(std::move(response.error()));
  if (response->status == 401) return fail(AppError::no_session());
  if (response->status < 200 || response->status > 299)
    return fail(AppError::server(response->status, std::string(failure_text)));
  return std::move(response->body);
}

void set_platform_limits(const shell::TransferLimits& limits) {
  std::lock_guard lock(limits_mutex);
  limits_setting = limits;
}

shell::TransferLimits platform_limits() {
  std::lock_guard lock(limits_mutex);
  return limits_setting;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += percent_encode(name, "*-._", true);
    out += '=';
    out += percent_encode(value, "*-._", true);
  }
  return out;
}

Result<PlatformResponse> send_login_request(const PelmoClient& client, std::string_view email,
                                            std::string_view password) {
  PlatformRequest request{
      "POST", "/auth/login",
      RequestBody{"application/x-www-form-urlencoded",
                  form_urlencode({{"email", std::string(email)}, {"password", std::string(password)}})}};
  return client.send(request, ReadBody::Never);
}

void send_logout_request(const PelmoClient& client) {
  (void)client.send(PlatformRequest::get("/auth/logout"), ReadBody::Never);
}

Result<UserInfo> fetch_user_info(const PelmoClient& client) {
  auto body = client.fetch(PlatformRequest::get("/auth/oauth2/userinfo"),
                           "Impossible de récupérer le profil utilisateur");
  if (!body) return fail(std::move(body.error()));
  return parse_user_info(*body);  // an unreadable record is Network
}

}  // namespace velmora
