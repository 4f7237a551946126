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
  static std::mutex init_mutex;
  {
    std::lock_guard lock(init_mutex);
    if (!notify_is_initted() && !notify_init(app_name_.c_str())) {
      return std::unexpected(std::string("Notifications: libnotify could not start"));
    }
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

}  // namespace velmora::shell::plugins
