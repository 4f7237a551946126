#pragma once

// Drives the program's real window through WebKitWebDriver (the build with
// automation allowed): a small W3C WebDriver client over loopback HTTP, and the
// program under test started by the driver.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/wait.hpp"

namespace velmora::testing {

// The answer of a command invoked from the page: fulfilled (ok) or rejected.
struct Answer {
  bool ok = false;
  nlohmann::json value;
};

// A command the driver refused, with the WebDriver error code it gave ("stale element reference", ...).
struct CommandError : std::runtime_error {
  CommandError(const std::string& what, std::string code) : std::runtime_error(what), code(std::move(code)) {}
  std::string code;
};

class WebDriver {
 public:
  // Starts WebKitWebDriver on a free loopback port and waits until it answers.
  WebDriver();
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // Starts the program (through a wrapper that records its exit code) with
  // automation on, and waits until its page has booted. The program alone gets
  // `environment` on top of the test's own (the driver would read proxy variables too).
  void launch(const std::map<std::string, std::string>& environment = {});
  // Ends the WebDriver session, which closes the window and ends the program.
  void end_session();
  bool has_session() const { return !session_.empty(); }

  // The program's exit code once it and everything it started have ended (waits up to the wait bound).
  std::optional<int> exit_code() const;

  // Invokes a command or a platform operation as the page does, bypassing its screens.
  Answer invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object());
  // Names of the events the page has received since it loaded.
  std::vector<std::string> events();

  // Elements by XPath; the first match. find waits up to timeout.
  std::optional<std::string> find(const std::string& xpath, std::chrono::milliseconds timeout);
  std::string find(const std::string& xpath);  // throws after the wait bound
  bool gone(const std::string& xpath);
  void click(const std::string& xpath);
  // A press and release of the mouse's main button at a point of the viewport, on whatever lies there.
  void press_at(int x, int y);
  void type(const std::string& xpath, const std::string& text);
  // Keys pressed in the element, which takes the focus first; special keys as WebDriver key codes.
  void keys(const std::string& xpath, const std::string& keys);
  // Keys pressed wherever the focus is, one after the other, as on a keyboard.
  void press(const std::string& keys);
  std::string text(const std::string& xpath);
  // The element's accessible name, as the web view gives it to assistive technology.
  std::string accessible_name(const std::string& xpath);
  nlohmann::json script(const std::string& body, const nlohmann::json& args = nlohmann::json::array());
  void reload();
  void screenshot(const std::string& name);

  // Names the step of a long journey that runs from here on: failed checks and the
  // driver's errors (a missing element) say which step they belong to.
  void step(std::string name);

  static std::filesystem::path binary();
  // Where the program's standard output and error go, appended over its launches.
  static std::filesystem::path stdout_file();
  static std::filesystem::path stderr_file();

 private:
  std::runtime_error failure(const std::string& what) const;
  // Fails for an element not found: a screenshot, and the page's text in the error.
  [[noreturn]] void missing(const std::string& xpath);
  // Runs action on the element, looked up again if a re-render replaced it in between. Only errors
  // the driver gives before it acts are tried again: a click repeated after it landed would undo it.
  void on_fresh_element(const std::string& xpath, const std::function<void(const std::string&)>& action);

  nlohmann::json request(const std::string& method, const std::string& path,
                         const std::optional<nlohmann::json>& body = std::nullopt);
  void send_keys(const std::string& element, const std::string& keys);
  nlohmann::json async_script(const std::string& body, const nlohmann::json& args);
  std::string session_path(const std::string& tail) const { return "/session/" + session_ + tail; }
  // Waits until no process of the last launch (its wrapper, the program, the web view's
  // processes) is left; past the wait bound, ends them. Nothing of it then writes any more.
  void await_launch_end() const;

  std::uint16_t port_ = 0;
  pid_t driver_ = -1;
  std::string session_;
  std::filesystem::path exit_file_;
  std::string launch_mark_;  // "NAME=value" in the environment of every process of the last launch
  std::string step_;
  std::optional<::testing::ScopedTrace> step_trace_;
};

}  // namespace velmora::testing
