#pragma once

// The credential store: one secret text per entry, found by service and account.
// Failures carry the store's own message; a missing entry is told apart from
// every other failure so callers can treat "nothing stored" as a normal outcome.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::platform {

struct CredentialError {
  enum class Kind { NoEntry, Failure };
  Kind kind = Kind::Failure;
  std::string message;

  bool no_entry() const { return kind == Kind::NoEntry; }
};

template <class T>
using CredentialResult = std::expected<T, CredentialError>;

class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // The stored secret; NoEntry when nothing is stored.
  virtual CredentialResult<std::string> read() = 0;
  // Stores the secret, replacing any earlier one.
  virtual CredentialResult<void> write(std::string_view secret) = 0;
  // Deletes the entry; NoEntry when there was nothing to delete.
  virtual CredentialResult<void> remove() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialResult<std::unique_ptr<CredentialEntry>> open_entry(std::string_view service,
                                                                        std::string_view account) = 0;
};

// The store of this system (the Secret Service on Linux). Lives until the process ends.
CredentialStore& system_credential_store();

}  // namespace velmora::platform
