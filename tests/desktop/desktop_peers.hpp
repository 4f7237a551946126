#pragma once

// Peers that desktop tests play on the session bus and in the XDG folders of
// their session: a tray host (StatusNotifierWatcher), a notification server and
// a recording default browser.

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "dbus_support.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

inline constexpr const char* kItem = "org.kde.StatusNotifierItem";

// A tray host of the test's own: it owns the watcher name on a connection of
// its own, records the items that register and the signals they send.
class TrayHost {
 public:
  TrayHost() : connection_(private_session_connection()) {
    static const char* xml = R"X(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    </interface></node>)X";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          const gchar* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          static_cast<TrayHost*>(data)->registered.emplace_back(service);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                                      info_->interfaces[0], &vtable, this, nullptr, nullptr);
    subscription_ = g_dbus_connection_signal_subscribe(
        connection_, nullptr, kItem, nullptr, "/StatusNotifierItem", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
           gpointer data) { static_cast<TrayHost*>(data)->signals.emplace_back(signal); },
        this, nullptr);
    owner_ = g_bus_own_name_on_connection(
        connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<TrayHost*>(data)->owned = true; },
        nullptr, this, nullptr);
    EXPECT_TRUE(pump_until([&] { return owned; }));
  }

  ~TrayHost() {
    g_bus_unown_name(owner_);
    g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(info_);
  }

  std::string string_property(const std::string& service, const char* name) {
    GVariant* value = get_property(connection_, service, "/StatusNotifierItem", kItem, name);
    if (!value) return "<missing>";
    bool textual = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                   g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH);
    gchar* printed = textual ? nullptr : g_variant_print(value, FALSE);
    std::string text = textual ? g_variant_get_string(value, nullptr) : printed;
    g_free(printed);
    g_variant_unref(value);
    return text;
  }

  std::string tooltip(const std::string& service) {
    GVariant* value = get_property(connection_, service, "/StatusNotifierItem", kItem, "ToolTip");
    if (!value) return "<missing>";
    const gchar* title = nullptr;
    g_variant_get_child(value, 2, "&s", &title);
    std::string text = title;
    g_variant_unref(value);
    return text;
  }

  GVariant* property(const std::string& service, const char* name) {
    return get_property(connection_, service, "/StatusNotifierItem", kItem, name);
  }

  GVariant* call_item(const std::string& service, const char* path, const char* interface, const char* method,
                      GVariant* args) {
    return call(connection_, service, path, interface, method, args);
  }

  std::vector<std::string> registered;
  std::vector<std::string> signals;
  bool owned = false;

 private:
  GDBusConnection* connection_;
  GDBusNodeInfo* info_;
  guint registration_ = 0, subscription_ = 0, owner_ = 0;
};

struct MenuItem {
  int id;
  std::string type;
  std::string label;
};

inline std::vector<MenuItem> menu_layout(GVariant* reply) {
  std::vector<MenuItem> items;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuItem item{};
    GVariant* props = g_variant_get_child_value(child, 1);
    g_variant_get_child(child, 0, "i", &item.id);
    const gchar* text = nullptr;
    if (g_variant_lookup(props, "label", "&s", &text)) item.label = text;
    if (g_variant_lookup(props, "type", "&s", &text)) item.type = text;
    items.push_back(item);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  return items;
}

struct Received {
  std::string app_name;
  std::string summary;
  std::string body;
};

// A notification server of the test's own, on a thread with its own main
// context: the notifier's call is synchronous.
class NotificationServer {
 public:
  explicit NotificationServer(std::vector<std::string> capabilities)
      : capabilities_(std::move(capabilities)) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, ready = std::move(ready)]() mutable { run(ready); });
    started.wait();
  }

  ~NotificationServer() {
    g_main_loop_quit(loop_);
    thread_.join();
  }

  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void run(std::promise<void>& ready) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* connection = private_session_connection();
    static const char* xml = R"X(<node><interface name="org.freedesktop.Notifications">
      <method name="GetCapabilities"><arg type="as" direction="out"/></method>
      <method name="Notify">
        <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
        <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
        <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
      </method>
      <method name="CloseNotification"><arg type="u" direction="in"/></method>
      <method name="GetServerInformation">
        <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
        <arg type="s" direction="out"/>
      </method>
    </interface></node>)X";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation,
           gpointer data) { static_cast<NotificationServer*>(data)->handle(method, parameters, invocation); },
        nullptr,
        nullptr,
        {}};
    guint object = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                                     info->interfaces[0], &vtable, this, nullptr, nullptr);
    bool owned = false;
    guint name = g_bus_own_name_on_connection(
        connection, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; }, nullptr,
        &owned, nullptr);
    while (!owned) g_main_context_iteration(context, TRUE);
    ready.set_value();
    g_main_loop_run(loop_);
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(connection, object);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  void handle(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    if (method == "GetCapabilities") {
      std::vector<const char*> caps;
      for (const auto& c : capabilities_) caps.push_back(c.c_str());
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(@as)", g_variant_new_strv(caps.data(), static_cast<gssize>(caps.size()))));
    } else if (method == "Notify") {
      const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
      g_variant_get_child(parameters, 0, "&s", &app);
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      std::lock_guard lock(mutex_);
      received_.push_back({app, summary, body});
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u)", static_cast<guint>(received_.size())));
    } else if (method == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "test", "velmora", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::vector<std::string> capabilities_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::vector<Received> received_;
};

inline std::vector<std::string> read_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Makes a recording program the default handler of web, e-mail and telephone
// addresses, and of text files, in this session's fresh XDG folders.
inline fs::path install_recording_handler() {
  fs::path data = g_get_user_data_dir(), config = g_get_user_config_dir();
  fs::path record = data / "opened.txt";
  fs::path script = data / "record-open";
  fs::create_directories(data / "applications");
  fs::create_directories(config);
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(data / "applications" / "recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string() << " %u\n"
      << "MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;"
         "x-scheme-handler/tel;text/plain;\nNoDisplay=true\n";
  std::ofstream(config / "mimeapps.list")
      << "[Default "
         "Applications]\nx-scheme-handler/https=recorder.desktop\nx-scheme-handler/http=recorder.desktop\n"
         "x-scheme-handler/mailto=recorder.desktop\nx-scheme-handler/tel=recorder.desktop\n"
         "text/plain=recorder.desktop\n";
  return record;
}

}  // namespace velmora::testing
