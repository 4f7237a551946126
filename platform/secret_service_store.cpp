#include "platform/secret_service_store.hpp"

#include <libsecret/secret.h>

namespace velmora::platform {

namespace {

const SecretSchema* velmora_schema() {
  static const SecretSchema schema = {"fr.velmora.desktop.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Takes ownership of a GError and turns it into the store's failure.
CredentialError failure(GError* error) {
  CredentialError out{CredentialError::Kind::Failure, error != nullptr && error->message != nullptr
                                                          ? error->message
                                                          : "échec sans message du trousseau"};
  if (error != nullptr) g_error_free(error);
  return out;
}

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}

  CredentialResult<std::string> read() override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(velmora_schema(), nullptr, &error, "service",
                                                service_.c_str(), "account", account_.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(failure(error));
    if (secret == nullptr)
      return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "no matching entry"});
    std::string out(secret);
    secret_password_free(secret);
    return out;
  }

  CredentialResult<void> write(std::string_view secret) override {
    const std::string text(secret);
    const std::string label = service_ + " (" + account_ + ")";
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        velmora_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &error, "service",
        service_.c_str(), "account", account_.c_str(), nullptr);
    if (error != nullptr || !stored) return std::unexpected(failure(error));
    return {};
  }

  CredentialResult<void> remove() override {
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(
        velmora_schema(), nullptr, &error, "service", service_.c_str(), "account", account_.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(failure(error));
    if (!removed)
      return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "no matching entry"});
    return {};
  }

 private:
  std::string service_;
  std::string account_;
};

}  // namespace

CredentialResult<std::unique_ptr<CredentialEntry>> SecretServiceStore::open_entry(std::string_view service,
                                                                                  std::string_view account) {
  // Opening only names the entry; the service is first reached by read, write or remove.
  return std::make_unique<SecretServiceEntry>(std::string(service), std::string(account));
}

}  // namespace velmora::platform
