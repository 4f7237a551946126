#include "webdriver.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>

namespace velmora::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kElement = "element-6066-11e4-a52e-4f735466cecf";

// Installed once per page load: answers for the test's own calls, and a record
// of the events the page receives, without disturbing the page's own bridge.
constexpr const char* kHook = R"JS(
const g = window.__VELMORA__;
if (!g.__test) {
  const answer = g.__answer, emit = g.__emit;
  const hook = { next: 2000000000, calls: new Map(), events: [] };
  g.__test = hook;
  g.__answer = (id, ok, value) => {
    const call = hook.calls.get(id);
    if (!call) return answer(id, ok, value);
    hook.calls.delete(id);
    call({ ok, value });
  };
  g.__emit = (name, payload) => {
    hook.events.push(name);
    emit(name, payload);
  };
}
)JS";

constexpr const char* kInvoke = R"JS(
const [cmd, args, done] = arguments;
const id = g.__test.next++;
g.__test.calls.set(id, done);
const posted = window.webkit.messageHandlers.velmora.postMessage({ id, cmd, args });
if (posted && posted.then) posted.then(undefined, (reason) => done({ ok: false, value: String(reason) }));
)JS";

// The IPv4 port a process listens on, once it has bound one: its sockets' inodes
// matched against the listening entries of its /proc/<pid>/net/tcp.
std::optional<std::uint16_t> listening_port(pid_t pid) {
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::vector<std::string> inodes;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(proc / "fd", error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.starts_with("socket:[")) inodes.push_back(target.substr(8, target.size() - 9));
  }
  std::ifstream table(proc / "net" / "tcp");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" && std::ranges::find(inodes, inode) != inodes.end())
      return static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
  }
  return std::nullopt;
}

fs::path runtime_dir() { return g_get_user_runtime_dir(); }

// Set in the environment of every process of one launch, so the test can tell when they have all ended.
constexpr const char* kLaunchVariable = "VELMORA_E2E_LAUNCH";

// The live processes whose environment holds `entry` ("NAME=value"); a zombie's reads empty.
std::vector<pid_t> processes_with(const std::string& entry) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (!std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream environment(process.path() / "environ", std::ios::binary);
    for (std::string variable; std::getline(environment, variable, '\0');) {
      if (variable == entry) {
        found.push_back(static_cast<pid_t>(std::stol(pid)));
        break;
      }
    }
  }
  return found;
}

}  // namespace

fs::path WebDriver::binary() { return VELMORA_DESKTOP_BINARY; }
fs::path WebDriver::stdout_file() { return runtime_dir() / "program-stdout"; }
fs::path WebDriver::stderr_file() { return runtime_dir() / "program-stderr"; }

WebDriver::WebDriver() {
  // The driver picks a free port itself; the test reads which.
  driver_ = ::fork();
  if (driver_ == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    // Only its own sockets: the port is read from the ones it listens on.
    ::close_range(3, ~0U, 0);
    ::execlp("WebKitWebDriver", "WebKitWebDriver", "--port=0", nullptr);
    ::_exit(127);
  }
  if (!wait_until([&] {
        auto port = listening_port(driver_);
        if (!port) return false;
        port_ = *port;
        auto answer = httplib::Client("127.0.0.1", port_).Get("/status");
        return answer && answer->status == 200;
      }))
    throw std::runtime_error("WebKitWebDriver did not start");
}

WebDriver::~WebDriver() {
  if (has_session()) {
    try {
      end_session();
    } catch (const std::exception&) {
      // The program may already have ended.
    }
  }
  // The test ends only once nothing it started can still write into the session's folders.
  await_launch_end();
  if (driver_ > 0) {
    ::kill(driver_, SIGTERM);
    ::waitpid(driver_, nullptr, 0);
  }
}

nlohmann::json WebDriver::request(const std::string& method, const std::string& path,
                                  const std::optional<nlohmann::json>& body) {
  httplib::Client client("127.0.0.1", port_);
  // The driver answers a new session only once the program is up: slow on a loaded machine.
  client.set_read_timeout(std::chrono::milliseconds(static_cast<std::int64_t>(90'000 * time_scale())));
  httplib::Result answer = method == "GET" ? client.Get(path)
                           : method == "DELETE"
                               ? client.Delete(path)
                               : client.Post(path, body ? body->dump() : "{}", "application/json");
  if (!answer) throw failure(method + " " + path + ": no answer");
  auto json = nlohmann::json::parse(answer->body, nullptr, false);
  if (answer->status != 200) {
    std::string code;
    if (json.is_object() && json.contains("value") && json["value"].is_object())
      code = json["value"].value("error", "");
    throw CommandError(failure(method + " " + path + ": " + answer->body).what(), code);
  }
  return json.is_object() && json.contains("value") ? json["value"] : nlohmann::json();
}

void WebDriver::launch(const std::map<std::string, std::string>& environment) {
  // The last launch's wrapper must not write its exit code after this one has begun.
  await_launch_end();
  static int launches = 0;
  const std::string mark = std::to_string(::getpid()) + "-" + std::to_string(++launches);
  launch_mark_ = std::string(kLaunchVariable) + "=" + mark;
  exit_file_ = runtime_dir() / "exit-code";
  fs::remove(exit_file_);
  const fs::path wrapper = runtime_dir() / "run-velmora";
  const auto quoted = [](const std::string& value) {
    std::string out = "'";
    for (const char c : value) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  std::string exports;
  for (const auto& [name, value] : environment) exports += "export " + name + "=" + quoted(value) + "\n";
  // The wrapper starts again with the launch's mark in its own environment, so it is waited for too.
  // The driver drops the program's output: it goes to files instead; a failed step quotes standard error.
  std::ofstream(wrapper) << "#!/bin/sh\n"
                         << "if [ \"${" << kLaunchVariable << ":-}\" != " << quoted(mark) << " ]; then\n  "
                         << kLaunchVariable << "=" << quoted(mark) << "; export " << kLaunchVariable
                         << "; exec \"$0\" \"$@\"\nfi\n"
                         << exports << quoted(binary().string()) << " \"$@\" >>" << quoted(stdout_file().string())
                         << " 2>>" << quoted(stderr_file().string()) << "\necho $? > "
                         << quoted(exit_file_.string() + ".tmp") << "\nmv " << quoted(exit_file_.string() + ".tmp")
                         << " " << quoted(exit_file_.string()) << "\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  nlohmann::json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions", {{"binary", wrapper.string()}, {"args", {"--automation"}}}}}}}}};
  session_ = request("POST", "/session", capabilities)["sessionId"].get<std::string>();
  // The page has booted once it has left its loading screen.
  find("//main[not(contains(., 'Chargement'))]");
}

void WebDriver::end_session() {
  auto session = std::exchange(session_, {});
  request("DELETE", "/session/" + session);
}

std::optional<int> WebDriver::exit_code() const {
  await_launch_end();
  std::ifstream in(exit_file_);
  int read = 0;
  if (in >> read) return read;
  return std::nullopt;
}

void WebDriver::await_launch_end() const {
  if (launch_mark_.empty()) return;
  const auto ended = [&] { return processes_with(launch_mark_).empty(); };
  if (wait_until(ended, "the end of the program and of the processes it started")) return;
  // Still running past the bound: a fault of the program, reported; ended so the session can go.
  ADD_FAILURE() << "the program or a process it started had not ended " << wait_bound().count()
                << " ms after its last step; ended with SIGKILL";
  for (const pid_t pid : processes_with(launch_mark_)) ::kill(pid, SIGKILL);
  wait_until(ended, "the processes ended with SIGKILL");
}

nlohmann::json WebDriver::async_script(const std::string& body, const nlohmann::json& args) {
  return request("POST", session_path("/execute/async"),
                 nlohmann::json{{"script", std::string(kHook) + body}, {"args", args}});
}

Answer WebDriver::invoke(const std::string& command, const nlohmann::json& args) {
  auto answer = async_script(kInvoke, nlohmann::json::array({command, args}));
  return {answer.value("ok", false), answer.value("value", nlohmann::json())};
}

std::vector<std::string> WebDriver::events() {
  return script(std::string(kHook) + "return g.__test.events;").get<std::vector<std::string>>();
}

nlohmann::json WebDriver::script(const std::string& body, const nlohmann::json& args) {
  return request("POST", session_path("/execute/sync"), nlohmann::json{{"script", body}, {"args", args}});
}

std::optional<std::string> WebDriver::find(const std::string& xpath, std::chrono::milliseconds timeout) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout;;) {
    auto found = script(
        "const r = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, "
        "null);"
        "return r.singleNodeValue !== null;",
        nlohmann::json::array({xpath}));
    if (found == true) {
      try {
        auto element =
            request("POST", session_path("/element"), nlohmann::json{{"using", "xpath"}, {"value", xpath}});
        return element[kElement].get<std::string>();
      } catch (const std::runtime_error&) {
        // The page re-rendered in between: look again.
      }
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(100ms);
  }
}

std::string WebDriver::find(const std::string& xpath) {
  auto element = find(xpath, wait_bound());
  if (!element) missing(xpath);
  return *element;
}

void WebDriver::missing(const std::string& xpath) {
  screenshot("not-found");
  throw failure("no element " + xpath +
                " in: " + script("return document.body.innerText;").get<std::string>());
}

std::runtime_error WebDriver::failure(const std::string& what) const {
  std::string text = step_.empty() ? what : "step \"" + step_ + "\": " + what;
  // A lost session usually means the program ended: say how, and what it last wrote.
  if (std::ifstream code(exit_file_); !exit_file_.empty() && code) {
    std::string read;
    std::getline(code, read);
    text += "\n(the program ended with code " + read + ")";
  }
  if (std::ifstream err(stderr_file()); err) {
    std::deque<std::string> last;
    for (std::string line; std::getline(err, line);) {
      last.push_back(line);
      if (last.size() > 20) last.pop_front();
    }
    if (!last.empty()) text += "\nthe program's standard error ends:";
    for (const auto& line : last) text += "\n  " + line;
  }
  return std::runtime_error(text);
}

void WebDriver::step(std::string name) {
  step_trace_.reset();
  step_ = std::move(name);
  step_trace_.emplace(__FILE__, __LINE__, "step \"" + step_ + "\"");
}

bool WebDriver::gone(const std::string& xpath) {
  return static_cast<bool>(wait_until([&] { return !find(xpath, 0ms); }));
}

void WebDriver::on_fresh_element(const std::string& xpath,
                                 const std::function<void(const std::string&)>& action) {
  // One bound for the whole: a missing element fails once, not once per try.
  const auto deadline = std::chrono::steady_clock::now() + wait_bound();
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto element = find(xpath, std::max(left, 0ms));
    if (!element) missing(xpath);
    try {
      return action(*element);
    } catch (const CommandError& error) {
      const bool before_acting = error.code == "stale element reference" ||
                                 error.code == "element click intercepted" ||
                                 error.code == "element not interactable";
      if (!before_acting || std::chrono::steady_clock::now() >= deadline) throw;
    }
  }
}

void WebDriver::click(const std::string& xpath) {
  on_fresh_element(xpath, [&](const std::string& element) {
    request("POST", session_path("/element/" + element + "/click"), nlohmann::json::object());
  });
}

void WebDriver::press_at(int x, int y) {
  const nlohmann::json mouse = {
      {"type", "pointer"},
      {"id", "mouse"},
      {"parameters", {{"pointerType", "mouse"}}},
      {"actions",
       {{{"type", "pointerMove"}, {"duration", 0}, {"origin", "viewport"}, {"x", x}, {"y", y}},
        {{"type", "pointerDown"}, {"button", 0}},
        {{"type", "pointerUp"}, {"button", 0}}}}};
  request("POST", session_path("/actions"), nlohmann::json{{"actions", {mouse}}});
}

void WebDriver::send_keys(const std::string& element, const std::string& keys) {
  request("POST", session_path("/element/" + element + "/value"), nlohmann::json{{"text", keys}});
}

void WebDriver::type(const std::string& xpath, const std::string& text) {
  on_fresh_element(xpath, [&](const std::string& element) {
    request("POST", session_path("/element/" + element + "/clear"), nlohmann::json::object());
    send_keys(element, text);
  });
}

void WebDriver::keys(const std::string& xpath, const std::string& keys) {
  on_fresh_element(xpath, [&](const std::string& element) { send_keys(element, keys); });
}

void WebDriver::press(const std::string& keys) {
  nlohmann::json strokes = nlohmann::json::array();
  for (const char* key = keys.c_str(); *key != '\0';) {
    const char* next = g_utf8_next_char(key);
    const std::string value(key, next);
    strokes.push_back({{"type", "keyDown"}, {"value", value}});
    strokes.push_back({{"type", "keyUp"}, {"value", value}});
    key = next;
  }
  request("POST", session_path("/actions"),
          nlohmann::json{{"actions", {{{"type", "key"}, {"id", "keyboard"}, {"actions", strokes}}}}});
}

std::string WebDriver::text(const std::string& xpath) {
  // The text content, spaces collapsed: rendered text is empty while an element animates in.
  find(xpath);
  return script(
             "const r = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE,"
             " null);"
             "return r.singleNodeValue.textContent.replace(/\\s+/g, ' ').trim();",
             nlohmann::json::array({xpath}))
      .get<std::string>();
}

std::string WebDriver::accessible_name(const std::string& xpath) {
  return request("GET", session_path("/element/" + find(xpath) + "/computedlabel")).get<std::string>();
}

void WebDriver::reload() {
  request("POST", session_path("/refresh"), nlohmann::json::object());
  find("//main[not(contains(., 'Chargement'))]");
}

void WebDriver::screenshot(const std::string& name) {
  try {
    auto png = request("GET", session_path("/screenshot")).get<std::string>();
    const fs::path folder = fs::path(VELMORA_BINARY_DIR) / "e2e";
    fs::create_directories(folder);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string decoded;
    gsize size = 0;
    guchar* bytes = g_base64_decode(png.c_str(), &size);
    decoded.assign(reinterpret_cast<const char*>(bytes), size);
    g_free(bytes);
    std::ofstream(folder / ((info ? std::string(info->name()) + "-" : "") + name + ".png"), std::ios::binary)
        << decoded;
  } catch (const std::exception&) {
    // A screenshot is only a help for the reader.
  }
}

}  // namespace velmora::testing
