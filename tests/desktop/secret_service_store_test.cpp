// The stored session in a real Secret Service (gnome-keyring on the test's own bus).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/credential_store.hpp"
#include "platform/secret_service_store.hpp"
#include "session.hpp"

namespace {

using velmora::PersistedSession;
using velmora::platform::CredentialError;

TEST(SecretServiceStore, SaveLoadOverwriteDelete) {
  auto& store = velmora::platform::system_credential_store();
  auto loaded = velmora::load_persisted_session(store);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_FALSE(*loaded);

  const PersistedSession first{"https://ent.example.fr", "oneSessionId=abc; lang=fr"};
  const PersistedSession second{"https://autre.example.fr/ent", "oneSessionId=\"é\""};
  for (const auto& session : {first, second}) {
    const auto saved = velmora::save_persisted_session(store, session);
    ASSERT_TRUE(saved) << saved.error().message();
    loaded = velmora::load_persisted_session(store);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, session);
  }

  // Another account of the same service is another entry.
  auto other = store.open_entry("velmora-desktop", "other");
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)->read().error().kind, CredentialError::Kind::NoEntry);

  ASSERT_TRUE(velmora::clear_persisted_session(store));
  loaded = velmora::load_persisted_session(store);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  // Deleting what is not there succeeds, and the store reports it as a missing entry.
  EXPECT_TRUE(velmora::clear_persisted_session(store));
  auto entry = velmora::credential_entry(store);
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)->remove().error().kind, CredentialError::Kind::NoEntry);
}

// Without a Secret Service to reach, every operation fails with the store's own
// message. Runs in a fresh process: the bus connection is made once per process.
TEST(SecretServiceStoreDeathTest, NoServiceOnTheBus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-bus", 1);
        velmora::platform::SecretServiceStore store;
        const auto load = velmora::load_persisted_session(store);
        const auto save = velmora::save_persisted_session(store, {"https://e.fr", "k=v"});
        const auto clear = velmora::clear_persisted_session(store);
        if (load || save || clear) std::exit(1);
        std::fprintf(stderr, "%s\n", load.error().message().c_str());
        std::exit(load.error().message() == save.error().message() ? 0 : 2);
      },
      testing::ExitedWithCode(0), "Erreur de stockage sécurisé: Could not connect");
}

}  // namespace
