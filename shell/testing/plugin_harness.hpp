#pragma once

// Drives a plug-in without the toolkit: a plug-in host over the fake app, and a
// responder that records the answer of one call.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "shell/plugin.hpp"
#include "testing/fake_app.hpp"

namespace velmora::shell::testing {

class RecordingResponder final : public Responder {
 public:
  struct Answer {
    bool ok = false;
    std::string json_text;
  };
  void resolve(std::string json_text) override { settle({true, std::move(json_text)}); }
  void reject(std::string json_text) override { settle({false, std::move(json_text)}); }

  // The answer, once given (waits up to the timeout).
  std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return answer_.has_value(); });
    return answer_;
  }

 private:
  void settle(Answer answer) {
    std::lock_guard lock(mutex_);
    if (!answer_) answer_ = std::move(answer);
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Answer> answer_;
};

class FakePluginHost final : public PluginHost {
 public:
  FakePluginHost(std::shared_ptr<FakeApp> app, AppContext context)
      : app_(std::move(app)), context_(std::move(context)) {}
  App app() const override { return app_; }
  const AppContext& context() const override { return context_; }
  void provide_opener(OpenUrlService open) override { opener = std::move(open); }
  void provide_notifier(NotifyService notify) override { notifier = std::move(notify); }
  void provide_tray_host(std::shared_ptr<TrayHost> host) override { tray_host = std::move(host); }

  // Invokes "<plug-in>.<operation>" with these arguments; the responder records the answer.
  std::shared_ptr<RecordingResponder> invoke(Plugin& plugin, std::string_view operation, nlohmann::json args,
                                             bool* taken = nullptr) {
    auto responder = std::make_shared<RecordingResponder>();
    Invocation call{std::string(plugin.name()) + "." + std::string(operation), std::move(args), app_,
                    responder};
    bool handled = plugin.handle(operation, call);
    if (taken) *taken = handled;
    return responder;
  }

  OpenUrlService opener;
  NotifyService notifier;
  std::shared_ptr<TrayHost> tray_host;

 private:
  std::shared_ptr<FakeApp> app_;
  AppContext context_;
};

}  // namespace velmora::shell::testing
