// Ending the program on a desktop where nothing shows its notification-area icon:
// the desktop's Quit (the application's exported "quit" action, found through the
// window's properties as a desktop shell finds it) and the termination signals end
// it as the menu's "Quitter" does.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dbus_support.hpp"
#include "desktop_peers.hpp"
#include "fake_platform.hpp"
#include "webdriver.hpp"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using velmora::testing::call;
using velmora::testing::pump_until;
using velmora::testing::WebDriver;

const std::string kEmail = "jeanne.martin@example.fr";
const std::string kApplicationId = "fr.velmora.desktop";

// What a desktop shell reads on a top-level window to reach the application behind it.
struct ApplicationWindow {
  std::string bus_name;     // _GTK_UNIQUE_BUS_NAME
  std::string object_path;  // _GTK_APPLICATION_OBJECT_PATH
};

std::optional<std::string> utf8_property(Display* display, ::Window window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, utf8, &type,
                         &format, &count, &left, &data) != Success ||
      type != utf8 || format != 8 || !data) {
    if (data) XFree(data);
    return std::nullopt;
  }
  std::string text(reinterpret_cast<const char*>(data), count);
  XFree(data);
  return text;
}

// The top-level windows of the display that name the program's application id.
std::vector<ApplicationWindow> program_windows() {
  std::vector<ApplicationWindow> found;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return found;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      if (utf8_property(display, children[i], "_GTK_APPLICATION_ID") != kApplicationId) continue;
      found.push_back({utf8_property(display, children[i], "_GTK_UNIQUE_BUS_NAME").value_or(""),
                       utf8_property(display, children[i], "_GTK_APPLICATION_OBJECT_PATH").value_or("")});
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

// Calls a method of the bus itself; the reply (owned) or null.
GVariant* bus_call(GDBusConnection* bus, const char* method, GVariant* parameters) {
  return call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
              parameters);
}

std::vector<std::string> tray_items_on_bus(GDBusConnection* bus) {
  std::vector<std::string> items;
  GVariant* reply = bus_call(bus, "ListNames", nullptr);
  if (!reply) return items;
  GVariantIter* names = nullptr;
  const gchar* name = nullptr;
  g_variant_get(reply, "(as)", &names);
  while (g_variant_iter_loop(names, "&s", &name)) {
    if (g_str_has_prefix(name, velmora::testing::kItem)) items.emplace_back(name);
  }
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return items;
}

std::string name_owner(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = bus_call(bus, "GetNameOwner", g_variant_new("(s)", name.c_str()));
  if (!reply) return "";
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string text = owner;
  g_variant_unref(reply);
  return text;
}

pid_t process_of(GDBusConnection* bus, const std::string& bus_name) {
  GVariant* reply = bus_call(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()));
  if (!reply) return -1;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

std::vector<std::string> listed_actions(GDBusConnection* bus, const ApplicationWindow& window) {
  std::vector<std::string> actions;
  GVariant* reply = call(bus, window.bus_name, window.object_path, "org.gtk.Actions", "List", nullptr);
  if (!reply) return actions;
  GVariantIter* names = nullptr;
  const gchar* name = nullptr;
  g_variant_get(reply, "(as)", &names);
  while (g_variant_iter_loop(names, "&s", &name)) actions.emplace_back(name);
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return actions;
}

// Enabled and without a parameter: what a desktop shell needs to offer it as Quit.
bool activatable_without_parameter(GDBusConnection* bus, const ApplicationWindow& window,
                                   const char* action) {
  GVariant* reply = call(bus, window.bus_name, window.object_path, "org.gtk.Actions", "Describe",
                         g_variant_new("(s)", action));
  if (!reply) return false;
  gboolean enabled = FALSE;
  const gchar* parameter = nullptr;
  g_variant_get(reply, "((b&gav))", &enabled, &parameter, nullptr);
  bool usable = enabled && std::string(parameter).empty();
  g_variant_unref(reply);
  return usable;
}

// Activates the action as a desktop shell does: no answer awaited, the program may be gone before it.
void activate(GDBusConnection* bus, const ApplicationWindow& window, const char* action) {
  g_dbus_connection_call(
      bus, window.bus_name.c_str(), window.object_path.c_str(), "org.gtk.Actions", "Activate",
      g_variant_new("(s@av@a{sv})", action, g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

struct Ending {
  const char* name;
  std::function<void(GDBusConnection* bus, const ApplicationWindow& window, pid_t pid)> end;
};

Ending by_signal(const char* name, int signal) {
  return {name, [signal](GDBusConnection*, const ApplicationWindow&, pid_t pid) { ::kill(pid, signal); }};
}

TEST(Quit, TheDesktopsQuitAndEachTerminationSignalEndItWithZeroAndTheSessionIsRestoredAtTheNextStart) {
  // No tray host on the bus: the icon is shown nowhere, as on a stock GNOME desktop.
  velmora::fake::FakePlatform platform;
  platform.start();
  const fs::path config = fs::path(g_get_user_config_dir()) / "velmora-desktop";
  fs::create_directories(config);
  std::ofstream(config / "velmora-desktop.yaml") << "server:\n  url: " << platform.url() << "\n";
  const std::unique_ptr<GDBusConnection, void (*)(GDBusConnection*)> connection(
      velmora::testing::private_session_connection(), [](GDBusConnection* c) {
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
      });
  ASSERT_NE(connection, nullptr);
  GDBusConnection* bus = connection.get();

  WebDriver driver;
  driver.step("Set-up: signed in once; the session is stored in the keyring.");
  driver.launch();
  ASSERT_TRUE(
      driver.invoke("login", {{"serverUrl", platform.url()}, {"email", kEmail}, {"password", "motdepasse"}})
          .ok);

  const Ending endings[] = {
      {"The desktop's Quit: the exported \"quit\" action",
       [](GDBusConnection* bus, const ApplicationWindow& window, pid_t) { activate(bus, window, "quit"); }},
      by_signal("SIGTERM", SIGTERM),
      by_signal("SIGINT", SIGINT),
      by_signal("SIGHUP", SIGHUP),
  };
  for (const auto& ending : endings) {
    driver.step(ending.name);
    std::vector<ApplicationWindow> windows;
    ASSERT_TRUE(pump_until([&] { return !(windows = program_windows()).empty(); }, "the program's window"));
    ASSERT_EQ(windows.size(), 1u);
    const ApplicationWindow window = windows.front();
    EXPECT_EQ(window.object_path, "/fr/velmora/desktop");
    ASSERT_EQ(name_owner(bus, kApplicationId), window.bus_name);
    ASSERT_THAT(listed_actions(bus, window), ::testing::Contains("quit"));
    EXPECT_TRUE(activatable_without_parameter(bus, window, "quit"));
    const auto items = tray_items_on_bus(bus);
    ASSERT_EQ(items.size(), 1u) << ::testing::PrintToString(items);
    EXPECT_EQ(name_owner(bus, items.front()), window.bus_name);
    const pid_t pid = process_of(bus, window.bus_name);
    ASSERT_GT(pid, 0);

    ending.end(bus, window, pid);
    EXPECT_EQ(driver.exit_code(), 0);
    EXPECT_TRUE(pump_until([&] { return tray_items_on_bus(bus).empty(); }, "the tray item off the bus"));
    try {
      driver.end_session();
    } catch (const std::exception&) {
      // The program is gone already.
    }

    driver.launch();
    driver.find("//h1[contains(., 'Jeanne')]");
    EXPECT_FALSE(driver.find("//input[@type='password']", std::chrono::milliseconds(0)));
  }
}

}  // namespace
