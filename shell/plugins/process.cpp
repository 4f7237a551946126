#include "process.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <spdlog/spdlog.h>
#include <unistd.h>

namespace velmora::shell::plugins {

ShellResult restart_process() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (cmdline.empty()) return std::unexpected(std::string("process.restart: cannot read the command line"));
  std::vector<char*> argv;
  for (std::size_t start = 0; start < cmdline.size(); start = cmdline.find('\0', start) + 1) {
    argv.push_back(cmdline.data() + start);
  }
  argv.push_back(nullptr);
  spdlog::default_logger()->flush();
  ::execv("/proc/self/exe", argv.data());
  return std::unexpected(std::string("process.restart: ") + std::strerror(errno));
}

bool ProcessPlugin::handle(std::string_view operation, Invocation& call) {
  if (operation == "exit") {
    auto code = arg<std::int64_t>(call, "code");
    if (!code) {
      call.responder->reject_text(code.error());
    } else {
      call.app->exit(static_cast<int>(*code));
    }
    return true;
  }
  if (operation == "restart") {
    auto restarted = restart_process();  // returns only on failure
    call.responder->reject_text(restarted.error());
    return true;
  }
  return false;
}

}  // namespace velmora::shell::plugins
