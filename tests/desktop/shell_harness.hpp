#pragma once

// Runs the real shell with the fixture page inside a test. The scenario runs on a
// task of the application; when it returns the application exits. The fixture
// page reports each step through the bridge with the test command "report".

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/wait.hpp"
#include "shell/builder.hpp"

namespace velmora::testing {

const shell::AssetTable& fixture_assets();

using namespace std::chrono_literals;

struct Report {
  bool ok = false;
  nlohmann::json value;
  std::string type;  // typeof value, in the page
};

class RecordingOpener;

class ShellHarness {
 public:
  ShellHarness();

  shell::AppContext context;
  std::vector<std::unique_ptr<shell::Plugin>> plugins;
  // Runs in the setup step, before the scenario starts.
  std::function<void(const shell::App&)> on_setup;

  // Adds a recording opener to the plug-ins; gives a handle on what it records.
  std::shared_ptr<RecordingOpener> record_opened();

  // Runs the application until the scenario returns; gives the exit code. When the
  // scenario returns the application exits with 0, unless it is exiting already.
  std::expected<int, std::string> run(std::function<void(ShellHarness&)> scenario);
  // Waits, in the scenario, until an exit the application requested has ended its event loop.
  ::testing::AssertionResult exited() const;

  shell::App app() const { return app_; }
  std::shared_ptr<shell::Window> main_window() const;

  // The n-th report (1-based) of this tag, waiting for it.
  std::optional<Report> report(const std::string& tag, std::size_t n = 1);
  std::size_t report_count(const std::string& tag) const;
  // Evaluates an expression in the page and gives its value as text (null when it failed).
  std::optional<std::string> evaluate(const std::string& expression);
  // Runs a script in the page.
  void page(const std::string& script);
  // Runs work on the main thread and waits for it.
  void on_main(std::function<void()> work);
  // Commands that reached the command handler, in order.
  std::vector<std::string> commands() const;
  // The responders of "hold" calls, in arrival order; waits for the n-th (1-based).
  std::shared_ptr<shell::Responder> held(std::size_t n);

 private:
  bool handle(shell::Invocation& call);
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<Report>> reports_;
  std::vector<std::string> commands_;
  std::vector<std::shared_ptr<shell::Responder>> held_;
  shell::App app_;
  std::stop_token stop_;  // the scenario task's
};

// A plug-in whose opener service records the addresses instead of opening them.
class RecordingOpener final : public shell::Plugin {
 public:
  std::string_view name() const override { return "test-opener"; }
  shell::ShellResult setup(shell::PluginHost& host) override;
  // The addresses opened so far (shared by every copy of the recorder).
  std::vector<std::string> opened() const;

 private:
  struct Record {
    std::mutex mutex;
    std::vector<std::string> urls;
  };
  std::shared_ptr<Record> record_ = std::make_shared<Record>();

 public:
  // A second handle on the same record, to read it after the plug-in was handed over.
  std::shared_ptr<RecordingOpener> observer() const;
};

// Reads a file of the fixture page.
std::string fixture_file(const std::string& path);

// An `on_setup` step: window "main" hides on a close request instead of closing.
void hide_main_window_on_close(const shell::App& app);

}  // namespace velmora::testing
