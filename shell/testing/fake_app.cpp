/*
 * Stands in for the application, its windows and its trays in tests without a display. Each fake
 * records what it is asked to do under its own mutex and returns copies of those records. FakeApp
 * counts every change it records and signals a condition variable, so wait_for can block until a
 * test's condition holds. Tasks from spawn run on real threads; stop_tasks, also run by the
 * destructor, asks them to stop and joins them.
 */
#include "fake_app.hpp"

namespace velmora::shell::testing {

std::vector<std::string> FakeWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeWindow::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void FakeWindow::on_window_event(std::function<void(WindowEvent&)> handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

// Handlers run on a copy made under the lock and are called without it, so a handler may call back
// into this window. The close goes ahead unless some handler set close_prevented.
bool FakeWindow::request_close() {
  std::vector<std::function<void(WindowEvent&)>> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = handlers_;
  }
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  for (auto& h : handlers) h(event);
  return !event.close_prevented;
}

ShellResult FakeWindow::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  return {};
}

ShellResult FakeTray::set_title(std::optional<std::string> title) {
  std::lock_guard lock(mutex_);
  // An absent value is recorded as "none", so clearing the title records "title:none".
  changes_.push_back("title:" + title.value_or("none"));
  title_ = std::move(title);
  return {};
}

ShellResult FakeTray::set_tooltip(std::optional<std::string> tooltip) {
  std::lock_guard lock(mutex_);
  changes_.push_back("tooltip:" + tooltip.value_or("none"));
  tooltip_ = std::move(tooltip);
  return {};
}

std::optional<std::string> FakeTray::title() const {
  std::lock_guard lock(mutex_);
  return title_;
}

std::optional<std::string> FakeTray::tooltip() const {
  std::lock_guard lock(mutex_);
  return tooltip_;
}

std::vector<std::string> FakeTray::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

// Every fake app starts with one window labelled "main".
FakeApp::FakeApp() { windows_.emplace("main", std::make_shared<FakeWindow>("main")); }

FakeApp::~FakeApp() { stop_tasks(); }

void FakeApp::emit(const std::string& event, std::string payload_json) {
  {
    std::lock_guard lock(mutex_);
    emitted_.push_back({event, std::move(payload_json)});
  }
  // changed takes the mutex itself, so it is called only after the recording lock is released; the
  // other recording methods follow the same order.
  changed();
}

std::shared_ptr<Window> FakeApp::get_window(std::string_view label) { return window(std::string(label)); }

std::expected<std::shared_ptr<TrayIcon>, std::string> FakeApp::create_tray(TrayConfig config) {
  std::lock_guard lock(mutex_);
  // Once fail_tray_creation has been called, every later tray creation fails with that message.
  if (tray_failure_) return std::unexpected(*tray_failure_);
  auto tray = std::make_shared<FakeTray>(std::move(config));
  // A tray whose id is already present replaces the earlier one.
  trays_[tray->id()] = tray;
  return tray;
}

std::shared_ptr<TrayIcon> FakeApp::tray_by_id(std::string_view id) { return tray(std::string(id)); }

ShellResult FakeApp::notify(const std::string& title, const std::string& body) {
  {
    std::lock_guard lock(mutex_);
    notifications_.push_back({title, body});
  }
  changed();
  return {};
}

ShellResult FakeApp::open_url(const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
  }
  changed();
  return {};
}

ShellResult FakeApp::spawn(std::function<void(std::stop_token)> task) {
  std::lock_guard lock(mutex_);
  try {
    // The jthread starts running at once. An exception from creating the thread becomes an error
    // result instead of escaping.
    tasks_.emplace_back([task = std::move(task)](std::stop_token stop) { task(stop); });
  } catch (const std::exception& e) {
    return std::unexpected(task_start_error(e.what()));
  }
  return {};
}

std::size_t FakeApp::spawned_count() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

// Headless: there is no event loop, so the work runs at once on the caller's thread.
void FakeApp::run_on_main(std::function<void()> work) { work(); }

void FakeApp::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }
  changed();
}

void FakeApp::remove_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

std::shared_ptr<FakeWindow> FakeApp::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<FakeTray> FakeApp::tray(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

void FakeApp::fail_tray_creation(std::string message) {
  std::lock_guard lock(mutex_);
  tray_failure_ = std::move(message);
}

std::vector<Emitted> FakeApp::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::vector<std::string> FakeApp::payloads_of(std::string_view event) const {
  std::vector<std::string> payloads;
  // emitted() locks and returns a copy, so the filtering runs without the lock.
  for (const auto& e : emitted())
    if (e.event == event) payloads.push_back(e.payload_json);
  return payloads;
}

std::vector<Notification> FakeApp::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::vector<std::string> FakeApp::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// Returns true as soon as pred holds. At the timeout, pred gets one last try, so a change that
// lands at the deadline is still seen.
bool FakeApp::wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    // pred may read the recorded state itself, so it runs unlocked; a change made meanwhile
    // shows in the count and is checked again rather than waited past.
    const auto seen = changes_;
    lock.unlock();
    const bool ok = pred();
    lock.lock();
    if (ok) return true;
    // Wakes when changed has moved the counter past the snapshot; false means the deadline passed
    // with no change.
    if (!cv_.wait_until(lock, deadline, [&] { return changes_ != seen; })) {
      lock.unlock();
      return pred();
    }
  }
}

void FakeApp::stop_tasks() {
  // Tasks are moved out under the lock so the joins happen without it, since a running task may
  // still need the mutex to record something.
  std::vector<std::jthread> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  // Stop is requested of every task before any join, so they wind down together rather than one
  // after another.
  for (auto& t : tasks) t.request_stop();
  // The last handle may be dropped by one of the tasks themselves: that thread cannot join itself.
  for (auto& t : tasks) {
    if (t.get_id() == std::this_thread::get_id()) t.detach();
  }
  tasks.clear();  // joins the others
}

std::shared_ptr<void> FakeApp::find_state(std::type_index type) {
  std::lock_guard lock(mutex_);
  auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second;
}

// Each recording method calls this after its change, and wait_for watches this counter.
void FakeApp::changed() {
  std::lock_guard lock(mutex_);
  ++changes_;
  cv_.notify_all();
}

}  // namespace velmora::shell::testing
