// A minimal application with the single-instance plug-in, for the tests.
// Usage: single_instance_host RECORD [ARGS...]. The first instance writes
// "ready" to RECORD, then one JSON line per later launch; "--quit-host" ends it.

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "plugins/single_instance.hpp"
#include "shell/builder.hpp"

namespace {

void append(const std::string& file, const std::string& line) {
  std::ofstream(file, std::ios::app) << line << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string record = argv[1];
  velmora::shell::AppContext context;
  context.config.identifier = "fr.velmora.desktop";
  velmora::shell::WindowSettings window;
  window.visible = false;  // a window keeps the application running
  context.config.windows.push_back(window);
  auto application = velmora::shell::Builder()
                         .plugin(std::make_unique<velmora::shell::plugins::SingleInstancePlugin>(
                             [record](const velmora::shell::App& app, const std::vector<std::string>& args,
                                      const std::string& cwd) {
                               append(record, nlohmann::json{{"args", args}, {"cwd", cwd}}.dump());
                               for (const auto& arg : args) {
                                 if (arg == "--quit-host") app->exit(0);
                               }
                             }))
                         .setup([record](const velmora::shell::App&) -> velmora::shell::ShellResult {
                           append(record, "ready");
                           return {};
                         })
                         .build(std::move(context));
  if (!application) return 3;
  auto status = application->run(argc, argv);
  if (!status) std::fprintf(stderr, "host: %s\n", status.error().c_str());
  return status ? *status : 4;
}
