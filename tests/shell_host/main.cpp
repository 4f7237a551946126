// A small program hosting the shell with the fixture page, for end-to-end tests
// through WebKitWebDriver. Commands: "echo" answers its argument `value`,
// "fail" rejects with its argument `text`. A close request hides the window.

#include <cstdio>

#include "app_context.hpp"
#include "shell/builder.hpp"

namespace velmora::testing {
const shell::AssetTable& fixture_assets();
}

int main(int argc, char** argv) {
  using namespace velmora;
  auto handler = [](shell::Invocation& call) {
    if (call.name == "echo") {
      auto value = shell::arg<nlohmann::json>(call, "value");
      value ? call.responder->resolve(value->dump()) : call.responder->reject_text(value.error());
      return true;
    }
    if (call.name == "fail") {
      auto text = shell::arg<std::string>(call, "text");
      call.responder->reject_text(text ? *text : text.error());
      return true;
    }
    return false;
  };
  auto setup = [](const shell::App& app) -> shell::ShellResult {
    if (auto window = app->get_window("main")) {
      window->on_window_event([window](shell::WindowEvent& event) {
        if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
        event.prevent_close();
        (void)window->hide();
      });
    }
    return {};
  };
  auto app = shell::Builder().invoke_handler(handler).setup(setup).build(
      application_context(testing::fixture_assets()));
  if (!app) {
    std::fprintf(stderr, "velmora-shell-host: %s\n", app.error().c_str());
    return 1;
  }
  auto code = app->run(argc, argv);
  if (!code) {
    std::fprintf(stderr, "velmora-shell-host: %s\n", code.error().c_str());
    return 1;
  }
  return *code;
}
