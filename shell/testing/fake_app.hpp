#pragma once

// A headless application handle that records what the core asks of the shell.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "shell/app_handle.hpp"

namespace velmora::shell::testing {

struct Emitted {
  std::string event;
  std::string payload_json;
};

struct Notification {
  std::string title;
  std::string body;
  friend bool operator==(const Notification&, const Notification&) = default;
};

class FakeWindow final : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  ShellResult show() override { return record("show"); }
  ShellResult hide() override { return record("hide"); }
  ShellResult minimize() override { return record("minimize"); }
  ShellResult unminimize() override { return record("unminimize"); }
  ShellResult set_focus() override { return record("set_focus"); }
  ShellResult eval(const std::string& script) override { return record("eval:" + script); }
  void on_window_event(std::function<void(WindowEvent&)> handler) override;

  // Sends a close request through the window-event handlers; true when none refused it.
  bool request_close();
  std::vector<std::string> calls() const;
  void clear();

 private:
  ShellResult record(std::string call);
  std::string label_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::function<void(WindowEvent&)>> handlers_;
};

class FakeTray final : public TrayIcon {
 public:
  explicit FakeTray(TrayConfig config) : config_(std::move(config)) {}
  std::string id() const override { return config_.id; }
  ShellResult set_title(std::optional<std::string> title) override;
  ShellResult set_tooltip(std::optional<std::string> tooltip) override;
  bool has_host() const override { return has_host_; }

  const TrayConfig& config() const { return config_; }
  // A host shows the icon unless a test says otherwise.
  void set_has_host(bool value) { has_host_ = value; }
  std::optional<std::string> title() const;
  std::optional<std::string> tooltip() const;
  // Every change in order, as "title:<text|none>" or "tooltip:<text|none>".
  std::vector<std::string> changes() const;

 private:
  TrayConfig config_;
  mutable std::mutex mutex_;
  std::optional<std::string> title_;
  std::optional<std::string> tooltip_;
  std::vector<std::string> changes_;
  std::atomic<bool> has_host_ = true;
};

class FakeApp final : public AppHandle {
 public:
  FakeApp();
  ~FakeApp() override;

  static std::shared_ptr<FakeApp> create() { return std::make_shared<FakeApp>(); }

  void emit(const std::string& event, std::string payload_json) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  std::expected<std::shared_ptr<TrayIcon>, std::string> create_tray(TrayConfig config) override;
  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) override;
  ShellResult notify(const std::string& title, const std::string& body) override;
  ShellResult open_url(const std::string& url) override;
  ShellResult spawn(std::function<void(std::stop_token)> task) override;
  void run_on_main(std::function<void()> work) override;
  void exit(int code) override;

  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    states_[std::type_index(typeid(T))] = std::move(value);
  }

  // Window "main" exists unless removed.
  void remove_window(const std::string& label);
  std::shared_ptr<FakeWindow> window(const std::string& label);
  std::shared_ptr<FakeTray> tray(const std::string& id);
  void fail_tray_creation(std::string message);

  std::vector<Emitted> emitted() const;
  // The payloads of one event, in the order emitted.
  std::vector<std::string> payloads_of(std::string_view event) const;
  std::vector<Notification> notifications() const;
  std::vector<std::string> opened_urls() const;
  std::optional<int> exit_code() const;
  // How many tasks were spawned since the last stop_tasks.
  std::size_t spawned_count() const;

  // Waits until pred() holds (checked on every recorded change) or the timeout passes.
  bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
  // Stops and joins every spawned task.
  void stop_tasks();

 protected:
  std::shared_ptr<void> find_state(std::type_index type) override;

 private:
  void changed();
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  std::uint64_t changes_ = 0;  // counts recorded changes, so a wait sees one made while it checked
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<FakeTray>, std::less<>> trays_;
  std::optional<std::string> tray_failure_;
  std::vector<Emitted> emitted_;
  std::vector<Notification> notifications_;
  std::vector<std::string> opened_;
  std::optional<int> exit_code_;
  std::vector<std::jthread> tasks_;
};

}  // namespace velmora::shell::testing
