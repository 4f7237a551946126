#pragma once

// Helpers for tests that play a D-Bus peer (tray host, notification server)
// from the test thread while the code under test runs on the same main context.

#include <chrono>
#include <functional>
#include <string>

#include <gio/gio.h>

#include "../support/wait.hpp"

namespace velmora::testing {

// Iterates the default main context until pred() holds or the wait bound passes.
inline ::testing::AssertionResult pump_until(const std::function<bool()>& pred,
                                             const std::string& what = "the condition") {
  return wait_until(pred, what, [] {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  });
}

// A connection of its own to the session bus, as another process would have.
inline GDBusConnection* private_session_connection() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return connection;
}

// A method call answered while the default main context keeps running, so the
// callee may live on this same thread. Returns the reply (owned) or null.
inline GVariant* call(GDBusConnection* connection, const std::string& destination, const std::string& path,
                      const std::string& interface, const std::string& method, GVariant* parameters,
                      std::string* error_text = nullptr) {
  struct Outcome {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } outcome;
  g_dbus_connection_call(
      connection, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Outcome*>(data);
        GError* error = nullptr;
        o->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error) o->error = error->message;
        g_clear_error(&error);
        o->done = true;
      },
      &outcome);
  pump_until([&] { return outcome.done; });
  if (error_text) *error_text = outcome.error;
  return outcome.reply;
}

// Reads one property; the unboxed value (owned) or null.
inline GVariant* get_property(GDBusConnection* connection, const std::string& destination,
                              const std::string& path, const std::string& interface,
                              const std::string& name) {
  GVariant* reply = call(connection, destination, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", interface.c_str(), name.c_str()));
  if (!reply) return nullptr;
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  g_variant_unref(reply);
  return boxed;
}

}  // namespace velmora::testing
