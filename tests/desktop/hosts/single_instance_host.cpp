// A minimal application with the single-instance plug-in, for the tests.
// Usage: single_instance_host RECORD [ARGS...]. The first instance writes
// "ready" to RECORD, then one JSON line per later launch; "--quit-host" ends it.

#include <fstream>

#include <nlohmann/json.hpp>

#include "plugins/single_instance.hpp"
#include "testing/fake_app.hpp"

namespace {

void append(const std::string& file, const std::string& line) {
  std::ofstream(file, std::ios::app) << line << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string record = argv[1];
  GApplication* application = g_application_new("fr.velmora.desktop", G_APPLICATION_DEFAULT_FLAGS);
  auto app = velmora::shell::testing::FakeApp::create();
  velmora::shell::plugins::install_single_instance(
      application, app,
      [&](const velmora::shell::App&, const std::vector<std::string>& args, const std::string& cwd) {
        append(record, nlohmann::json{{"args", args}, {"cwd", cwd}}.dump());
        for (const auto& arg : args) {
          if (arg == "--quit-host") g_application_release(application);
        }
      });
  g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication* self, gpointer file) {
                     g_application_hold(self);
                     append(*static_cast<std::string*>(file), "ready");
                   }),
                   &record);
  int status = g_application_run(application, argc, argv);
  g_object_unref(application);
  return status;
}
