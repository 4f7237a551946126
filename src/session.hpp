#pragma once

// The signed-in session: the current one in memory behind one lock, the copy
// kept in the credential store across restarts, and the three procedures that
// change them (sign-in, restore, sign-out).

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"
#include "models.hpp"
#include "pelmo_client.hpp"
#include "platform/credential_store.hpp"

namespace velmora {

struct Session {
  PelmoClient client;  // its cookie store holds the session's cookies
  UserInfo user;
  std::string server_url;  // as passed to sign-in or read from the stored session
};

// What the page is told about a session.
struct SessionInfo {
  std::string server_url;
  UserInfo user;
};

// Compact JSON: {"server_url":...,"user":{...}}, the user's texts within `page_text_bounds`.
std::string serialize_session_info(const SessionInfo& info);

// The application-wide current session. Each operation holds the lock only to
// copy or swap; nothing done under it can fail, wait or take another lock.
class SessionState {
 public:
  std::optional<SessionInfo> current() const;
  // A copy of the session's client (same cookie store and connections), or NoSession.
  Result<PelmoClient> client() const;
  // Sign-in and restore only.
  void replace(Session session);
  // Sign-out only.
  void clear();
  // Changes with every replace and clear, so a task can tell that the session it
  // started with was signed out or replaced. Read without the lock.
  std::uint64_t generation() const { return generation_.load(); }

  // Calls `on_change` after every later replace and clear, on the thread that made
  // it, until the returned watch is dropped; never after the drop has returned.
  // It must be short and must not change the session.
  class Watch;
  [[nodiscard]] Watch watch(std::function<void()> on_change);

 private:
  using Watchers = std::list<std::function<void()>>;
  void changed();

  mutable std::mutex mutex_;
  std::unique_ptr<Session> session_;
  std::atomic<std::uint64_t> generation_{0};
  // Its own lock, so watchers never run under the session's.
  std::mutex watchers_mutex_;
  Watchers watchers_;
};

class SessionState::Watch {
 public:
  Watch(SessionState& state, Watchers::iterator entry) : state_(&state), entry_(entry) {}
  Watch(Watch&& other) noexcept : state_(std::exchange(other.state_, nullptr)), entry_(other.entry_) {}
  Watch& operator=(Watch&&) = delete;
  ~Watch();

 private:
  SessionState* state_;
  Watchers::iterator entry_;
};

// The stored session: one credential-store entry, service "velmora-desktop",
// account "session", holding this record as compact JSON.
struct PersistedSession {
  std::string server_url;
  std::string cookie;  // the Cookie header text of the session's client

  friend bool operator==(const PersistedSession&, const PersistedSession&) = default;
};

Result<std::string> serialize_persisted_session(const PersistedSession& session);
// Lenient: an object holding both keys as texts (any order, other keys ignored),
// or an array of exactly two texts. Anything else reads as nothing stored.
std::optional<PersistedSession> parse_persisted_session(std::string_view text);

Result<std::unique_ptr<platform::CredentialEntry>> credential_entry(platform::CredentialStore& store);
// Absent when nothing is stored or the stored text is unreadable (it is left in place).
Result<std::optional<PersistedSession>> load_persisted_session(platform::CredentialStore& store);
Result<void> save_persisted_session(platform::CredentialStore& store, const PersistedSession& session);
// Deleting a missing entry succeeds.
Result<void> clear_persisted_session(platform::CredentialStore& store);

// The bodies of the commands login, restore_session and logout.
Result<SessionInfo> login(SessionState& state, platform::CredentialStore& store, std::string_view server_url,
                          std::string_view email, std::string_view password);
// Never fails: absent when nothing could be restored. The stored entry is deleted
// only when the platform answers the user check with 401.
std::optional<SessionInfo> restore_session(SessionState& state, platform::CredentialStore& store);
Result<void> logout(SessionState& state, platform::CredentialStore& store);

}  // namespace velmora
