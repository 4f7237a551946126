// The native side of the bridge: requests of the page, their answers, and events.

#include <atomic>
#include <cstdio>

#include "app.hpp"
#include "main_thread.hpp"
#include "shell/permissions.hpp"

namespace velmora::shell::gtk {

namespace {

using nlohmann::json;

// Re-serialises JSON text, so that only well-formed data ever reaches the page.
std::optional<std::string> compact_json(const std::string& text) {
  try {
    return json::parse(text).dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

class PageResponder final : public Responder {
 public:
  PageResponder(std::weak_ptr<WebWindow> window, std::uint64_t generation, double id)
      : window_(std::move(window)), generation_(generation), id_(id) {}

  void resolve(std::string json_text) override { settle(true, std::move(json_text)); }
  void reject(std::string json_text) override { settle(false, std::move(json_text)); }

 private:
  void settle(bool ok, std::string json_text) {
    if (answered_.exchange(true)) return;
    auto value = compact_json(json_text);
    if (!value) {
      ok = false;
      value = json("invalid answer: not JSON").dump();
    }
    invoke_on_main([window = window_, generation = generation_, id = id_, ok, value = std::move(*value)] {
      if (auto w = window.lock()) w->answer(generation, id, ok, value);
    });
  }

  std::weak_ptr<WebWindow> window_;
  std::uint64_t generation_;
  double id_;
  std::atomic<bool> answered_{false};
};

}  // namespace

void GtkApp::handle_request(const std::shared_ptr<WebWindow>& window, const std::string& json_text) {
  // Only the app's own page may invoke anything; a foreign page gets no answer at all.
  if (!window->own_page()) {
    std::fprintf(stderr, "velmora shell: refused a call from a page outside the app\n");
    return;
  }
  json request;
  try {
    request = json::parse(json_text);
  } catch (const json::exception&) {
    return;
  }
  if (!request.is_object() || !request.contains("id") || !request["id"].is_number()) return;
  auto responder = std::make_shared<PageResponder>(window, window->generation(), request["id"].get<double>());
  auto cmd = request.find("cmd");
  auto args = request.find("args");
  if (cmd == request.end() || !cmd->is_string() || (args != request.end() && !args->is_object())) {
    return responder->reject_text("invalid request: expected {id, cmd, args}");
  }
  Invocation call{cmd->get<std::string>(), args == request.end() ? json::object() : *args, self(), responder};

  auto dot = call.name.find('.');
  if (dot == std::string::npos) {
    if (!handler_ || !handler_(call)) responder->reject_text(not_found_error(call.name));
    return;
  }
  if (!operation_allowed(context_.permissions, call.name, Caller{window->label(), window->own_page()})) {
    return responder->reject_text(operation_refused(call.name, window->label()));
  }
  std::string_view module = std::string_view(call.name).substr(0, dot);
  std::string_view operation = std::string_view(call.name).substr(dot + 1);
  for (auto& plugin : plugins_) {
    if (plugin->name() == module && plugin->handle(operation, call)) return;
  }
  if (!builtin_operation(window, module, operation, call)) responder->reject_text(not_found_error(call.name));
}

// The shell's own modules: events, the calling window, application information,
// and the default opener.
bool GtkApp::builtin_operation(const std::shared_ptr<WebWindow>& window, std::string_view module,
                               std::string_view operation, Invocation& call) {
  auto& responder = *call.responder;
  auto answer = [&](const json& value) { responder.resolve(value.dump()); };
  auto settle = [&](const ShellResult& result) {
    result ? answer(nullptr) : responder.reject_text(result.error());
  };

  if (module == "event") {
    auto event = arg<std::string>(call, "event");
    if (!event) return responder.reject_text(event.error()), true;
    if (operation == "listen") return answer(window->add_listener(*event)), true;
    if (operation == "unlisten") {
      auto id = arg<std::uint64_t>(call, "id");
      if (!id) return responder.reject_text(id.error()), true;
      window->remove_listener(*event, *id);
      return answer(nullptr), true;
    }
    return false;
  }
  if (module == "window") {
    if (operation == "show") return settle(window->show()), true;
    if (operation == "hide") return settle(window->hide()), true;
    if (operation == "set_focus") return settle(window->set_focus()), true;
    if (operation == "unminimize") return settle(window->unminimize()), true;
    if (operation == "close") {
      if (window->gtk_window()) gtk_window_close(window->gtk_window());
      return answer(nullptr), true;
    }
    if (operation == "is_visible") return answer(window->visible()), true;
    if (operation == "title") {
      const char* title = window->gtk_window() ? gtk_window_get_title(window->gtk_window()) : nullptr;
      return answer(title ? title : ""), true;
    }
    return false;
  }
  if (module == "app") {
    if (operation == "name") return answer(context_.config.product_name), true;
    if (operation == "version") return answer(context_.config.version), true;
    if (operation == "identifier") return answer(context_.config.identifier), true;
    return false;
  }
  if (module == "opener" && operation == "open_url") {
    auto url = arg<std::string>(call, "url");
    if (!url) return responder.reject_text(url.error()), true;
    return settle(open_url(*url)), true;
  }
  return false;
}

void GtkApp::emit(const std::string& event, const std::string& payload_json) {
  auto payload = compact_json(payload_json);
  if (!payload) {
    std::fprintf(stderr, "velmora shell: event %s dropped: payload is not JSON\n", event.c_str());
    return;
  }
  invoke_on_main([app = self(), event, payload = std::move(*payload)] {
    std::vector<std::shared_ptr<WebWindow>> windows;
    {
      std::lock_guard lock(app->mutex_);
      for (auto& [label, window] : app->windows_) windows.push_back(window);
    }
    for (auto& window : windows) window->deliver_event(event, payload);
  });
}

}  // namespace velmora::shell::gtk
