#include "session.hpp"

#include <nlohmann/json.hpp>

namespace velmora {

namespace {

constexpr std::string_view kCredentialService = "velmora-desktop";
constexpr std::string_view kCredentialAccount = "session";

std::string json_string(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

AppError storage_error(const platform::CredentialError& error) {
  return AppError::secure_storage(error.message);
}

}  // namespace

std::string serialize_session_info(const SessionInfo& info) {
  // The server address came in as JSON text or from the store, so it is valid UTF-8;
  // replace rather than fail should it ever not be.
  return R"({"server_url":)" +
         nlohmann::json(info.server_url).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         R"(,"user":)" + strict_json::write(info.user, page_text_bounds) + "}";
}

// ---- SessionState -------------------------------------------------------------

std::optional<SessionInfo> SessionState::current() const {
  std::lock_guard lock(mutex_);
  if (!session_) return std::nullopt;
  return SessionInfo{session_->server_url, session_->user};
}

Result<PelmoClient> SessionState::client() const {
  std::lock_guard lock(mutex_);
  if (!session_) return fail(AppError::no_session());
  return session_->client;
}

void SessionState::replace(Session session) {
  auto incoming = std::make_unique<Session>(std::move(session));
  {
    std::lock_guard lock(mutex_);
    session_.swap(incoming);
    ++generation_;
  }
  changed();
  // `incoming` now holds the previous session, released outside the lock.
}

void SessionState::clear() {
  std::unique_ptr<Session> previous;
  {
    std::lock_guard lock(mutex_);
    session_.swap(previous);
    ++generation_;
  }
  changed();
}

SessionState::Watch SessionState::watch(std::function<void()> on_change) {
  std::lock_guard lock(watchers_mutex_);
  watchers_.push_back(std::move(on_change));
  return Watch(*this, std::prev(watchers_.end()));
}

void SessionState::changed() {
  std::lock_guard lock(watchers_mutex_);
  for (const auto& on_change : watchers_) on_change();
}

SessionState::Watch::~Watch() {
  if (!state_) return;
  std::lock_guard lock(state_->watchers_mutex_);
  state_->watchers_.erase(entry_);
}

// ---- The stored session -------------------------------------------------------

Result<std::string> serialize_persisted_session(const PersistedSession& session) {
  try {
    return R"({"server_url":)" + json_string(session.server_url) + R"(,"cookie":)" +
           json_string(session.cookie) + "}";
  } catch (const nlohmann::json::exception& error) {
    return fail(AppError::from_json_error(error.what()));
  }
}

std::optional<PersistedSession> parse_persisted_session(std::string_view text) {
  // Repeated known keys make the text unreadable; the DOM keeps only the last, so count them while parsing.
  int server_url_keys = 0;
  int cookie_keys = 0;
  const auto count_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      if (parsed.get_ref<const std::string&>() == "server_url") ++server_url_keys;
      if (parsed.get_ref<const std::string&>() == "cookie") ++cookie_keys;
    }
    return true;
  };
  const nlohmann::json value = nlohmann::json::parse(text, count_keys, /*allow_exceptions=*/false);
  if (value.is_array()) {
    if (value.size() != 2 || !value[0].is_string() || !value[1].is_string()) return std::nullopt;
    return PersistedSession{value[0].get<std::string>(), value[1].get<std::string>()};
  }
  if (!value.is_object() || server_url_keys != 1 || cookie_keys != 1) return std::nullopt;
  const auto& server_url = value.at("server_url");
  const auto& cookie = value.at("cookie");
  if (!server_url.is_string() || !cookie.is_string()) return std::nullopt;
  return PersistedSession{server_url.get<std::string>(), cookie.get<std::string>()};
}

Result<std::unique_ptr<platform::CredentialEntry>> credential_entry(platform::CredentialStore& store) {
  auto entry = store.open_entry(kCredentialService, kCredentialAccount);
  if (!entry) return fail(storage_error(entry.error()));
  return std::move(*entry);
}

Result<std::optional<PersistedSession>> load_persisted_session(platform::CredentialStore& store) {
  auto entry = credential_entry(store);
  if (!entry) return fail(std::move(entry.error()));
  const auto secret = (*entry)->read();
  if (!secret) {
    if (secret.error().no_entry()) return std::optional<PersistedSession>();
    return fail(storage_error(secret.error()));
  }
  return parse_persisted_session(*secret);
}

Result<void> save_persisted_session(platform::CredentialStore& store, const PersistedSession& session) {
  auto entry = credential_entry(store);
  if (!entry) return fail(std::move(entry.error()));
  const auto text = serialize_persisted_session(session);
  if (!text) return fail(text.error());
  if (const auto written = (*entry)->write(*text); !written) return fail(storage_error(written.error()));
  return {};
}

Result<void> clear_persisted_session(platform::CredentialStore& store) {
  auto entry = credential_entry(store);
  if (!entry) return fail(std::move(entry.error()));
  if (const auto removed = (*entry)->remove(); !removed && !removed.error().no_entry())
    return fail(storage_error(removed.error()));
  return {};
}

// ---- Sign-in, restore, sign-out -----------------------------------------------

Result<SessionInfo> login(SessionState& state, platform::CredentialStore& store, std::string_view server_url,
                          std::string_view email, std::string_view password) {
  auto client = PelmoClient::create(server_url);
  if (!client) return fail(std::move(client.error()));

  const auto answer = send_login_request(*client, email, password);
  if (!answer) return fail(answer.error());
  if (answer->status < 200 || answer->status > 399)
    return fail(AppError::server(answer->status, "Échec de connexion"));

  // A plain search over the whole header text, names and values alike.
  const auto cookies = client->cookie_header();
  if (!cookies || cookies->find("oneSessionId") == std::string::npos)
    return fail(AppError::invalid_credentials());

  auto user = fetch_user_info(*client);
  if (!user) return fail(std::move(user.error()));

  // The user-record answer may have changed the cookies. Failing to store only
  // costs the next restore, so it does not fail the sign-in.
  if (auto cookie = client->cookie_header())
    (void)save_persisted_session(store, PersistedSession{std::string(server_url), std::move(*cookie)});

  SessionInfo info{std::string(server_url), *user};
  state.replace(Session{std::move(*client), std::move(*user), std::string(server_url)});
  return info;
}

std::optional<SessionInfo> restore_session(SessionState& state, platform::CredentialStore& store) {
  const auto stored = load_persisted_session(store);
  if (!stored || !*stored) return std::nullopt;
  const PersistedSession& persisted = **stored;

  auto client = PelmoClient::create(persisted.server_url);
  if (!client) return std::nullopt;
  client->restore_cookies(persisted.cookie);

  // The stored session is forgotten only when the platform says it has none (401).
  // Anything else (no network yet, maintenance, a captive portal's page) may pass,
  // so the entry is kept for the next start.
  auto user = fetch_user_info(*client);
  if (!user) {
    if (user.error().is<AppError::NoSession>()) (void)clear_persisted_session(store);
    return std::nullopt;
  }

  SessionInfo info{persisted.server_url, *user};
  state.replace(Session{std::move(*client), std::move(*user), persisted.server_url});
  return info;
}

Result<void> logout(SessionState& state, platform::CredentialStore& store) {
  const auto client = state.client();
  if (!client) return fail(client.error());
  // Whatever the platform says, or whether it answers at all, the local sign-out goes on.
  send_logout_request(*client);
  state.clear();
  (void)clear_persisted_session(store);
  return {};
}

}  // namespace velmora
