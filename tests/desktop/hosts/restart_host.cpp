// Writes its process id to RECORD; on its first start it restarts itself.
// Usage: restart_host RECORD

#include <unistd.h>

#include <fstream>

#include "plugins/process.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ofstream(argv[1], std::ios::app) << getpid() << '\n';
  std::ifstream in(argv[1]);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  if (lines > 1) return 0;
  auto restarted = velmora::shell::plugins::restart_process();
  return restarted ? 0 : 3;  // reached only when the restart failed
}
