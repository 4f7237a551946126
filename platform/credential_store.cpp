#include "platform/credential_store.hpp"

#include "platform/secret_service_store.hpp"

namespace velmora::platform {

// The one place that picks the backend of this system.
CredentialStore& system_credential_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace velmora::platform
