#include "platform/memory_credential_store.hpp"

namespace velmora::platform {

class MemoryCredentialEntry final : public CredentialEntry {
 public:
  MemoryCredentialEntry(MemoryCredentialStore& store, MemoryCredentialStore::Key key)
      : store_(store), key_(std::move(key)) {}
  CredentialResult<std::string> read() override { return store_.read(key_); }
  CredentialResult<void> write(std::string_view secret) override { return store_.write(key_, secret); }
  CredentialResult<void> remove() override { return store_.remove(key_); }

 private:
  MemoryCredentialStore& store_;
  MemoryCredentialStore::Key key_;
};

namespace {
CredentialError no_entry() { return {CredentialError::Kind::NoEntry, "no matching entry"}; }
}  // namespace

std::optional<CredentialError> MemoryCredentialStore::injected_failure(Operation operation,
                                                                       std::string call) {
  calls_.push_back(std::move(call));
  const auto found = failures_.find(operation);
  if (found == failures_.end()) return std::nullopt;
  return CredentialError{CredentialError::Kind::Failure, found->second};
}

CredentialResult<std::unique_ptr<CredentialEntry>> MemoryCredentialStore::open_entry(
    std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (auto failure =
          injected_failure(Operation::Open, "open " + std::string(service) + "/" + std::string(account)))
    return std::unexpected(*failure);
  return std::make_unique<MemoryCredentialEntry>(*this, Key{std::string(service), std::string(account)});
}

CredentialResult<std::string> MemoryCredentialStore::read(const Key& key) {
  std::lock_guard lock(mutex_);
  if (auto failure = injected_failure(Operation::Read, "read")) return std::unexpected(*failure);
  const auto found = secrets_.find(key);
  if (found == secrets_.end()) return std::unexpected(no_entry());
  return found->second;
}

CredentialResult<void> MemoryCredentialStore::write(const Key& key, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (auto failure = injected_failure(Operation::Write, "write " + std::string(secret)))
    return std::unexpected(*failure);
  secrets_[key] = std::string(secret);
  return {};
}

CredentialResult<void> MemoryCredentialStore::remove(const Key& key) {
  std::lock_guard lock(mutex_);
  if (auto failure = injected_failure(Operation::Remove, "remove")) return std::unexpected(*failure);
  if (secrets_.erase(key) == 0) return std::unexpected(no_entry());
  return {};
}

std::vector<std::string> MemoryCredentialStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<std::string> MemoryCredentialStore::secret(const std::string& service,
                                                         const std::string& account) const {
  std::lock_guard lock(mutex_);
  const auto found = secrets_.find(Key{service, account});
  if (found == secrets_.end()) return std::nullopt;
  return found->second;
}

void MemoryCredentialStore::set_secret(const std::string& service, const std::string& account,
                                       std::string secret) {
  std::lock_guard lock(mutex_);
  secrets_[Key{service, account}] = std::move(secret);
}

void MemoryCredentialStore::fail(Operation operation, std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  if (message)
    failures_[operation] = std::move(*message);
  else
    failures_.erase(operation);
}

}  // namespace velmora::platform
