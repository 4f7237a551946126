#pragma once

// The test double of the credential store: entries kept in memory, every call
// recorded, and each operation can be told to fail with a given message.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/credential_store.hpp"

namespace velmora::platform {

class MemoryCredentialStore final : public CredentialStore {
 public:
  enum class Operation { Open, Read, Write, Remove };

  CredentialResult<std::unique_ptr<CredentialEntry>> open_entry(std::string_view service,
                                                                std::string_view account) override;

  // Every call in order: "open service/account", "read", "write <secret>", "remove".
  std::vector<std::string> calls() const;
  // The stored secret of an entry, if any.
  std::optional<std::string> secret(const std::string& service, const std::string& account) const;
  void set_secret(const std::string& service, const std::string& account, std::string secret);
  // From now on, the operation fails with this message (std::nullopt: succeeds again).
  void fail(Operation operation, std::optional<std::string> message);

 private:
  friend class MemoryCredentialEntry;
  using Key = std::pair<std::string, std::string>;
  CredentialResult<std::string> read(const Key& key);
  CredentialResult<void> write(const Key& key, std::string_view secret);
  CredentialResult<void> remove(const Key& key);
  std::optional<CredentialError> injected_failure(Operation operation, std::string call);

  mutable std::mutex mutex_;
  std::map<Key, std::string> secrets_;
  std::map<Operation, std::string> failures_;
  std::vector<std::string> calls_;
};

}  // namespace velmora::platform
