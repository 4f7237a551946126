// Signs in to a platform and keeps the session in the credential store, as the
// program's sign-in does, so a program started next restores it (bench/soak).
//   soak_sign_in <server url> <email> <password>

#include <cstdio>

#include "platform/credential_store.hpp"
#include "session.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <server url> <email> <password>\n", argv[0]);
    return 2;
  }
  velmora::SessionState state;
  auto& store = velmora::platform::system_credential_store();
  const auto info = velmora::login(state, store, argv[1], argv[2], argv[3]);
  if (!info) {
    std::fprintf(stderr, "sign-in failed: %s\n", info.error().message().c_str());
    return 1;
  }
  const auto stored = velmora::load_persisted_session(store);
  if (!stored || !*stored) {
    std::fprintf(stderr, "the session was not stored\n");
    return 1;
  }
  std::printf("signed in as %s\n", info->user.user_id.c_str());
  return 0;
}
