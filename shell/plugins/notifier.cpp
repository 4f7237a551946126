#include "notifier.hpp"

#include <mutex>

#include <libnotify/notify.h>

namespace velmora::shell::plugins {
namespace {

bool server_interprets_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* it = caps; it; it = it->next) {
    if (g_strcmp0(static_cast<const char*>(it->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

}  // namespace

Notifier::Notifier(std::string app_name) : app_name_(std::move(app_name)) {}

ShellResult Notifier::show(const std::string& title, const std::string& body) const {
  // libnotify keeps process-wide state that it sets up lazily without a lock:
  // one notification at a time (the poller and the chat task both show some).
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (!notify_is_initted() && !notify_init(app_name_.c_str())) {
    return std::unexpected(std::string("Notifications: libnotify could not start"));
  }
  std::string shown_body = body;
  if (server_interprets_markup()) {
    gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    shown_body = escaped;
    g_free(escaped);
  }
  NotifyNotification* notification = notify_notification_new(title.c_str(), shown_body.c_str(), nullptr);
  GError* error = nullptr;
  bool shown = notify_notification_show(notification, &error);
  g_object_unref(notification);
  if (!shown) {
    std::string message = error ? error->message : "unknown failure";
    g_clear_error(&error);
    return std::unexpected("Notifications: " + message);
  }
  return {};
}

ShellResult NotificationPlugin::setup(PluginHost& host) {
  notifier_ = std::make_shared<Notifier>(host.context().config.product_name);
  host.provide_notifier([notifier = notifier_](const std::string& title, const std::string& body) {
    return notifier->show(title, body);
  });
  return {};
}

bool NotificationPlugin::handle(std::string_view operation, Invocation& call) {
  if (operation == "is_permission_granted") {
    call.responder->resolve("true");  // the desktop asks no permission of its own
    return true;
  }
  if (operation != "notify") return false;
  auto title = arg<std::string>(call, "title");
  auto body = arg<std::string>(call, "body");
  if (!title || !body) {
    call.responder->reject_text(!title ? title.error() : body.error());
    return true;
  }
  // The D-Bus call can block: never on the main thread.
  auto started = call.app->spawn(
      [notifier = notifier_, responder = call.responder, title = *title, body = *body](std::stop_token) {
        auto shown = notifier->show(title, body);
        if (shown) {
          responder->resolve("null");
        } else {
          responder->reject_text(shown.error());
        }
      });
  if (!started) call.responder->reject_text("notification.notify: " + started.error());
  return true;
}

}  // namespace velmora::shell::plugins
