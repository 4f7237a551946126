/*
 * Runs the real shell inside a test. `run` builds the application with the harness's plug-ins and
 * a command handler, then spawns the scenario as an application task that exits with 0 when it
 * returns, unless a stop was already requested. The handler records every command name and files
 * "report" payloads by tag; one mutex and one condition variable serve `report`, `held` and
 * `commands`. Work on the page or the web view is posted to the main thread, while the scenario
 * task waits on a promise, bounded by `wait_bound` wherever a value is expected. `RecordingOpener`
 * puts a shared address list in place of the opener service.
 */
#include "shell_harness.hpp"

#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "app_context.hpp"
#include "gtk/main_thread.hpp"
#include "gtk/native.hpp"

namespace velmora::testing {

using nlohmann::json;

ShellHarness::ShellHarness() : context(application_context(fixture_assets())) {}

std::expected<int, std::string> ShellHarness::run(std::function<void(ShellHarness&)> scenario) {
  shell::Builder builder;
  // The plug-ins are moved out, so the builder receives them only at this call.
  for (auto& plugin : plugins) builder.plugin(std::move(plugin));
  // A command the handler does not know returns false and is left to the shell.
  builder.invoke_handler([this](shell::Invocation& call) { return handle(call); });
  builder.setup([this, scenario](const shell::App& app) -> shell::ShellResult {
    app_ = app;
    if (on_setup) on_setup(app);
    return app->spawn([this, scenario](std::stop_token stop) {
      // Kept so that `exited` can watch the scenario task's stop request.
      stop_ = stop;
      scenario(*this);
      // When the application is already stopping, for example after `process.exit`, that exit code
      // is kept.
      if (!stop.stop_requested()) app_->exit(0);
    });
  });
  auto built = builder.build(context);
  if (!built) return std::unexpected(built.error());
  char name[] = "desktop_tests";
  char* argv[] = {name, nullptr};
  auto code = built->run(1, argv);
  // Drops the harness's handle once the event loop has ended.
  app_.reset();
  return code;
}

bool ShellHarness::handle(shell::Invocation& call) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(call.name);
  }
  const auto& args = call.args;
  if (call.name == "report") {
    std::lock_guard lock(mutex_);
    // A missing tag files the report under the empty tag, and a missing value becomes JSON null.
    reports_[args.value("tag", "")].push_back(
        Report{args.value("ok", false), args.value("value", json()), args.value("type", "")});
    changed_.notify_all();
    // Every report is answered with null, so the page's call resolves.
    call.responder->resolve("null");
  } else if (call.name == "echo") {
    call.responder->resolve(args.value("value", json()).dump());
  } else if (call.name == "fail") {
    call.responder->reject_text(args.value("text", ""));
  } else if (call.name == "raw") {
    call.responder->resolve(args.value("text", ""));
  } else if (call.name == "hold") {
    std::lock_guard lock(mutex_);
    // The responder is kept without an answer, so the page's call stays pending until the test
    // resolves it through `held`.
    held_.push_back(call.responder);
    changed_.notify_all();
  } else {
    return false;
  }
  return true;
}

std::shared_ptr<shell::Window> ShellHarness::main_window() const { return app_->get_window("main"); }

std::optional<Report> ShellHarness::report(const std::string& tag, std::size_t n) {
  std::unique_lock lock(mutex_);
  // `n` is 1-based: `report("loaded", 2)` waits for a second "loaded" and returns index 1. Returns
  // nullopt if `wait_bound` elapses first.
  if (!changed_.wait_for(lock, wait_bound(), [&] { return reports_[tag].size() >= n; })) return std::nullopt;
  return reports_[tag][n - 1];
}

::testing::AssertionResult ShellHarness::exited() const {
  // Tasks are told to stop once the event loop has ended.
  return wait_until([this] { return stop_.stop_requested(); }, "the application to exit");
}

std::size_t ShellHarness::report_count(const std::string& tag) const {
  std::lock_guard lock(mutex_);
  auto it = reports_.find(tag);
  return it == reports_.end() ? 0 : it->second.size();
}

std::shared_ptr<shell::Responder> ShellHarness::held(std::size_t n) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, wait_bound(), [&] { return held_.size() >= n; })) return nullptr;
  return held_[n - 1];
}

std::vector<std::string> ShellHarness::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

// The script's result is discarded, so this does not wait for the script to finish.
void ShellHarness::page(const std::string& script) { (void)main_window()->eval(script); }

void ShellHarness::on_main(std::function<void()> work) {
  std::promise<void> done;
  // Capturing by reference is valid because this call blocks on `done` until the lambda has
  // finished.
  app_->run_on_main([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

std::optional<std::string> ShellHarness::evaluate(const std::string& expression) {
  auto result = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = result->get_future();
  app_->run_on_main([this, expression, result] {
    WebKitWebView* view = shell::gtk::web_view_of(main_window());
    // With no web view the answer is nullopt right away, instead of a wait for the timeout.
    if (!view) return result->set_value(std::nullopt);
    webkit_web_view_evaluate_javascript(
        view, expression.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<std::optional<std::string>>>> promise(
              static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(data));
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
          // A script error produces no value and is reported as nullopt; the GError is not
          // collected.
          if (!value) return (*promise)->set_value(std::nullopt);
          char* text = jsc_value_to_string(value);
          (*promise)->set_value(std::string(text ? text : ""));
          g_free(text);
          g_object_unref(value);
        },
        new std::shared_ptr<std::promise<std::optional<std::string>>>(result));
  });
  if (future.wait_for(wait_bound()) != std::future_status::ready) return std::nullopt;
  return future.get();
}

shell::ShellResult RecordingOpener::setup(shell::PluginHost& host) {
  // The callback holds the record itself, so it keeps recording after the plug-in object is handed
  // to the builder.
  host.provide_opener([record = record_](const std::string& url) -> shell::ShellResult {
    std::lock_guard lock(record->mutex);
    record->urls.push_back(url);
    return {};
  });
  return {};
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(record_->mutex);
  return record_->urls;
}

std::shared_ptr<RecordingOpener> RecordingOpener::observer() const {
  // The copy shares the record but is never set up, so it only reads.
  auto copy = std::make_shared<RecordingOpener>();
  copy->record_ = record_;
  return copy;
}

std::shared_ptr<RecordingOpener> ShellHarness::record_opened() {
  auto opener = std::make_unique<RecordingOpener>();
  // The observer is taken before the plug-in is moved into `plugins`.
  auto recorder = opener->observer();
  plugins.push_back(std::move(opener));
  return recorder;
}

std::string fixture_file(const std::string& path) {
  // `path` is appended directly to the fixture directory, so it starts with "/". A missing file
  // reads as an empty string.
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/fixture_page" + path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void hide_main_window_on_close(const shell::App& app) {
  auto window = app->get_window("main");
  window->on_window_event([window](shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
    // The close is cancelled first; the window is then only hidden, and the result of `hide` is
    // ignored.
    event.prevent_close();
    (void)window->hide();
  });
}

}  // namespace velmora::testing
