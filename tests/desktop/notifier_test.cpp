#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "dbus_support.hpp"
#include "plugins/notifier.hpp"

namespace {

using velmora::shell::plugins::Notifier;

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
    GDBusConnection* connection = velmora::testing::private_session_connection();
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

const std::string kTitle = "📞 Appel vocal entrant";
const std::string kBody = "Léa & <b>Tom</b> 😀 — 4e B";

TEST(Notifier, PlainServerReceivesTitleAndBodyExactly) {
  NotificationServer server({"body", "actions"});
  Notifier notifier("velmora-desktop");
  auto shown = notifier.show(kTitle, kBody);
  ASSERT_TRUE(shown) << shown.error();
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].app_name, "velmora-desktop");
  EXPECT_EQ(received[0].summary, kTitle);
  EXPECT_EQ(received[0].body, kBody);
}

TEST(Notifier, MarkupServerGetsTheBodyEscapedSoItShowsTheSameText) {
  NotificationServer server({"body", "body-markup"});
  Notifier notifier("velmora-desktop");
  ASSERT_TRUE(notifier.show(kTitle, kBody));
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].summary, kTitle);
  EXPECT_EQ(received[0].body, "Léa &amp; &lt;b&gt;Tom&lt;/b&gt; 😀 — 4e B");
}

TEST(Notifier, NoServerIsAFailureNotAHang) {
  Notifier notifier("velmora-desktop");
  auto shown = notifier.show(kTitle, kBody);
  ASSERT_FALSE(shown);
  EXPECT_TRUE(shown.error().starts_with("Notifications: ")) << shown.error();
}

}  // namespace
