// The fake platform as a standalone demo platform: 127.0.0.1:8003 unless told
// otherwise (--host, --port), with a demo account, a course about to start and
// new homework every few minutes. A call rings on demand:
//   curl -X POST http://127.0.0.1:8003/demo/call
// --soak serves the memory soak's data instead (bench/soak); --soak-data NAME, another
// of its data sets (see register_soak_routes).
// Stops on SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "fake_platform.hpp"

int main(int argc, char** argv) {
  velmora::fake::FakePlatformOptions options;
  options.port = 8003;
  std::optional<velmora::fake::SoakData> soak;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool has_value = i + 1 < argc;
    if (flag == "--soak") {
      soak = velmora::fake::SoakData::ordinary;
    } else if (flag == "--soak-data" && has_value && velmora::fake::soak_data_named(argv[i + 1])) {
      soak = velmora::fake::soak_data_named(argv[++i]);
    } else if (flag == "--port" && has_value) {
      options.port = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (flag == "--host" && has_value) {
      options.host = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--host ADDRESS] [--port PORT] [--soak | --soak-data NAME]\n", argv[0]);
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
    velmora::fake::register_demo_routes(platform);
    if (soak) velmora::fake::register_soak_routes(platform, *soak);
    platform.start();
    const auto account = velmora::fake::FakePlatform::demo_account();
    std::printf("fake platform on %s (sign in as %s / %s)\n", platform.url().c_str(), account.email.c_str(),
                account.password.c_str());
    std::printf("a call rings with: curl -X POST %s/demo/call\n", platform.url().c_str());
    std::fflush(stdout);
    const timespec homework_every{180, 0};
    while (sigtimedwait(&signals, nullptr, &homework_every) < 0)
      velmora::fake::publish_demo_homework(platform);
    platform.stop();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fake platform: %s\n", error.what());
    return 1;
  }
  return 0;
}
