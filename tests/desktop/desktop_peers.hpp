#pragma once

// Peers that desktop tests play on the session bus and in the XDG folders of
// their session: a tray host (StatusNotifierWatcher) and a recording default
// browser (the notification server is in notification_server.hpp).

#include <atomic>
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
#include "notification_server.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

inline constexpr const char* kItem = "org.kde.StatusNotifierItem";

// A tray host of the test's own: it owns the watcher name on a connection of
// its own, records the items that register and the signals they send, and
// announces each registration as a watcher does.
class TrayHost {
 public:
  struct Options {
    // False: the watcher owns its name but serves its object only on serve().
    bool serving = true;
    // False: a watcher with no host registered (a desktop where nothing shows icons).
    bool host = true;
  };

  TrayHost() : TrayHost(Options{}) {}
  explicit TrayHost(Options options) : connection_(private_session_connection()), host_(options.host) {
    static const char* xml = R"X(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
      <signal name="StatusNotifierHostRegistered"/>
    </interface></node>)X";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    // Counts every attempt, also those made before the object is served.
    filter_ = g_dbus_connection_add_filter(
        connection_,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) -> GDBusMessage* {
          if (incoming && g_strcmp0(g_dbus_message_get_member(message), "RegisterStatusNotifierItem") == 0)
            ++static_cast<TrayHost*>(data)->attempts;
          return message;
        },
        this, nullptr);
    if (options.serving) serve();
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
    if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_remove_filter(connection_, filter_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(info_);
  }

  // Exports the watcher's object: from now on registrations are accepted.
  void serve() {
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          const gchar* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          static_cast<TrayHost*>(data)->registered.emplace_back(service);
          g_dbus_method_invocation_return_value(invocation, nullptr);
          g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                        "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                        g_variant_new("(s)", service), nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
           gpointer data) -> GVariant* {
          auto* self = static_cast<TrayHost*>(data);
          if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) {
            ++self->host_state_reads;
            return g_variant_new_boolean(self->host_);
          }
          GVariantBuilder items;
          g_variant_builder_init(&items, G_VARIANT_TYPE_STRING_ARRAY);
          for (const auto& item : self->registered) g_variant_builder_add(&items, "s", item.c_str());
          return g_variant_builder_end(&items);
        },
        nullptr,
        {}};
    registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                                      info_->interfaces[0], &vtable, this, nullptr, nullptr);
  }

  // A host registers with this watcher, which announces it.
  void register_host() {
    host_ = true;
    g_dbus_connection_emit_signal(connection_, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered", nullptr,
                                  nullptr);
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

  // Waits until an item has registered and asked whether a host is registered, and has handled
  // the answer: a call to the item, sent after the answer on the same connection, reaches it after.
  ::testing::AssertionResult host_state_read() {
    auto asked = pump_until([&] { return !registered.empty() && host_state_reads > 0; },
                            "an item to register and ask whether a host is registered");
    if (!asked) return asked;
    GVariant* title = property(registered.back(), "Title");
    if (!title) return ::testing::AssertionFailure() << "the item did not answer after the watcher";
    g_variant_unref(title);
    return ::testing::AssertionSuccess();
  }

  std::vector<std::string> registered;
  std::vector<std::string> signals;
  bool owned = false;
  // RegisterStatusNotifierItem calls received, answered or not (counted on GDBus's thread).
  std::atomic<int> attempts = 0;
  int host_state_reads = 0;  // of IsStatusNotifierHostRegistered

 private:
  GDBusConnection* connection_;
  GDBusNodeInfo* info_;
  bool host_;
  guint registration_ = 0, subscription_ = 0, owner_ = 0, filter_ = 0;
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
