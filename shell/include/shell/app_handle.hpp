#pragma once

// The application handle: what the program and its background tasks may ask of
// the shell. Pure C++: no toolkit header may appear here, so the portable core
// can use it and be tested against the headless fake in shell/testing.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace velmora::shell {

// A failure of a shell operation, with the shell's own message.
using ShellResult = std::expected<void, std::string>;

// Why spawn failed, with the system's reason; a command shows it to the user.
inline std::string task_start_error(std::string_view reason) {
  return "impossible de démarrer une tâche: " + std::string(reason);
}

// An event of a window, handed to its window-event handlers on the main thread.
struct WindowEvent {
  enum class Kind { CloseRequested, Focused, Unfocused };
  Kind kind = Kind::CloseRequested;
  // For a close request: keeps the window open.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

// A window of the application. Operations may be called from any thread: off the
// main thread they are queued to it and report success.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual ShellResult show() = 0;
  virtual ShellResult hide() = 0;
  virtual ShellResult minimize() = 0;
  virtual ShellResult unminimize() = 0;
  virtual ShellResult set_focus() = 0;
  // Evaluates a script in the window's web view (fire and forget).
  virtual ShellResult eval(const std::string& script) = 0;
  // Adds a handler for every event of this window (close requests among them).
  virtual void on_window_event(std::function<void(WindowEvent&)> handler) = 0;
};

struct TrayMenuEntry {
  std::string id;     // empty for a separator
  std::string label;  // empty for a separator
  static TrayMenuEntry separator() { return {}; }
  bool is_separator() const { return id.empty(); }
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

class AppHandle;
using App = std::shared_ptr<AppHandle>;

struct TrayConfig {
  std::string id;
  std::vector<std::uint8_t> icon_rgba;  // width * height * 4 bytes
  int icon_width = 0;
  int icon_height = 0;
  std::vector<TrayMenuEntry> menu;
  bool menu_on_left_click = false;
  std::string tooltip;
  // A themed icon name for hosts that look icons up; empty for the image alone.
  std::string icon_name;
  std::function<void(const App&, const std::string& item_id)> on_menu_event;
  std::function<void(const App&, const TrayIconEvent&)> on_icon_event;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual std::string id() const = 0;
  virtual ShellResult set_title(std::optional<std::string> title) = 0;
  virtual ShellResult set_tooltip(std::optional<std::string> tooltip) = 0;
  // Whether a notification-area host shows the icon now. Some desktops have
  // none: there the icon is never seen.
  virtual bool has_host() const = 0;
};

// A handle shared by every task; copies are cheap (shared_ptr) and each task owns its own.
class AppHandle : public std::enable_shared_from_this<AppHandle> {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to every page listener; payload_json is a JSON text, taken whole so that a
  // payload of megabytes is moved to the page's side, not copied.
  virtual void emit(const std::string& event, std::string payload_json) = 0;

  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;

  virtual std::expected<std::shared_ptr<TrayIcon>, std::string> create_tray(TrayConfig config) = 0;
  virtual std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) = 0;

  // Desktop notification plug-in: title and body only. Blocking D-Bus call:
  // never call it on the main thread.
  virtual ShellResult notify(const std::string& title, const std::string& body) = 0;

  // Opener plug-in: opens the address with the system's default handler,
  // refusing what the opener's address rules do not allow.
  virtual ShellResult open_url(const std::string& url) = 0;

  // Starts a task on a worker thread of its own. Long-lived loops watch the token,
  // which is requested when the application ends. Fails when no thread can be
  // started (the task then never runs): whoever waits for its answer must be told.
  [[nodiscard]] virtual ShellResult spawn(std::function<void(std::stop_token)> task) = 0;

  // Runs work on the main thread (the one way into the event loop).
  virtual void run_on_main(std::function<void()> work) = 0;

  // Ends the application with this exit code.
  virtual void exit(int code) = 0;

  // Managed state, registered once by type before the event loop starts.
  template <class T>
  std::shared_ptr<T> state() {
    return std::static_pointer_cast<T>(find_state(std::type_index(typeid(T))));
  }

 protected:
  virtual std::shared_ptr<void> find_state(std::type_index type) = 0;
};

}  // namespace velmora::shell
