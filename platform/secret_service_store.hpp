#pragma once

// The credential store backed by the freedesktop Secret Service (libsecret).
// Each entry is one item of the default collection with the attributes
// "service" and "account".

#include "platform/credential_store.hpp"

namespace velmora::platform {

class SecretServiceStore final : public CredentialStore {
 public:
  CredentialResult<std::unique_ptr<CredentialEntry>> open_entry(std::string_view service,
                                                                std::string_view account) override;
};

}  // namespace velmora::platform
