// A notification server for the soak (bench/soak), so every notification the
// program shows takes its whole path over D-Bus. Serves until SIGINT or SIGTERM,
// then prints how many it received.

#include <csignal>
#include <cstdio>

#include "notification_server.hpp"

int main() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's thread starts
  velmora::testing::NotificationServer server({"body"});
  std::printf("notification server ready\n");
  std::fflush(stdout);
  int received_signal = 0;
  sigwait(&signals, &received_signal);
  std::printf("%zu notifications received\n", server.received().size());
  return 0;
}
