// The native side of the bridge: requests of the page, their answers, and events.

#include <atomic>

#include "app.hpp"
#include "main_thread.hpp"
#include "shell/permissions.hpp"
#include "shell/text_encoding.hpp"

namespace velmora::shell::gtk {

namespace {

using nlohmann::json;

// Only well-formed JSON reaches the page, and as written: re-serialising it would
// sort the keys the writers put in their order.
bool is_json(const std::string& text) { return json::accept(text); }

class PageResponder final : public Responder {
 public:
  PageResponder(std::weak_ptr<WebWindow> window, std::uint64_t generation, double id)
      : window_(std::move(window)), generation_(generation), id_(id) {}

  void resolve(std::string json_text) override { settle(true, std::move(json_text)); }
  void reject(std::string json_text) override { settle(false, std::move(json_text)); }

 private:
  void settle(bool ok, std::string json_text) {
    if (answered_.exchange(true)) return;
    if (!is_json(json_text)) {
      ok = false;
      json_text = json("invalid answer: not JSON").dump();
    }
    invoke_on_main(
        [window = window_, generation = generation_, id = id_, ok, value = std::move(json_text)]() mutable {
          if (auto w = window.lock()) w->answer(generation, id, ok, std::move(value));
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
    write_error_line({"velmora shell: refused a call from a page outside the app"});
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
  auto answer = builtin_operation(window, module, operation, call);
  if (!answer) return responder->reject_text(not_found_error(call.name));
  *answer ? responder->resolve(answer->value().dump()) : responder->reject_text(answer->error());
}

// The shell's own modules: events, the calling window, application information,
// and the default opener. Nothing for an operation they do not have.
std::optional<std::expected<json, std::string>> GtkApp::builtin_operation(
    const std::shared_ptr<WebWindow>& window, std::string_view module, std::string_view operation,
    const Invocation& call) {
  using Answer = std::expected<json, std::string>;
  auto done = [](const ShellResult& result) -> Answer {
    if (!result) return std::unexpected(result.error());
    return nullptr;
  };

  if (module == "event" && (operation == "listen" || operation == "unlisten")) {
    auto event = arg<std::string>(call, "event");
    if (!event) return std::unexpected(event.error());
    if (operation == "listen") return window->add_listener(*event);
    auto id = arg<std::uint64_t>(call, "id");
    if (!id) return std::unexpected(id.error());
    window->remove_listener(*event, *id);
    return nullptr;
  }
  if (module == "window") {
    if (operation == "show") return done(window->show());
    if (operation == "hide") return done(window->hide());
    if (operation == "set_focus") return done(window->set_focus());
    if (operation == "unminimize") return done(window->unminimize());
    if (operation == "close") {
      if (window->gtk_window()) gtk_window_close(window->gtk_window());  // a close request
      return nullptr;
    }
    if (operation == "is_visible") return window->visible();
    if (operation == "title") {
      const char* title = window->gtk_window() ? gtk_window_get_title(window->gtk_window()) : nullptr;
      return title ? title : "";
    }
  }
  if (module == "app") {
    if (operation == "name") return context_.config.product_name;
    if (operation == "version") return context_.config.version;
    if (operation == "identifier") return context_.config.identifier;
  }
  if (module == "opener" && operation == "open_url") {
    auto url = arg<std::string>(call, "url");
    if (!url) return std::unexpected(url.error());
    return done(open_url(*url));
  }
  return std::nullopt;
}

void GtkApp::emit(const std::string& event, std::string payload_json) {
  if (!is_json(payload_json)) {
    write_error_line({"velmora shell: event ", event, " dropped: payload is not JSON"});
    return;
  }
  invoke_on_main(
      [app = self(), event, payload = std::make_shared<const std::string>(std::move(payload_json))] {
        std::vector<std::shared_ptr<WebWindow>> windows;
        {
          std::lock_guard lock(app->mutex_);
          for (auto& [label, window] : app->windows_) windows.push_back(window);
        }
        for (auto& window : windows) window->deliver_event(event, payload);
      });
}

}  // namespace velmora::shell::gtk
