// The fake platform as a standalone demo server: 127.0.0.1:8003 unless told
// otherwise (--host, --port). Stops on SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "fake_platform.hpp"

int main(int argc, char** argv) {
  velmora::fake::FakePlatformOptions options;
  options.port = 8003;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--port") {
      options.port = static_cast<std::uint16_t>(std::strtoul(argv[i + 1], nullptr, 10));
    } else if (flag == "--host") {
      options.host = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: %s [--host ADDRESS] [--port PORT]\n", argv[0]);
      return 2;
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts, so all inherit it

  try {
    velmora::fake::FakePlatform platform(options);
    platform.start();
    const auto account = velmora::fake::FakePlatform::demo_account();
    std::printf("fake platform on %s (sign in as %s / %s)\n", platform.url().c_str(), account.email.c_str(),
                account.password.c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    platform.stop();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fake platform: %s\n", error.what());
    return 1;
  }
  return 0;
}
