#include "sni_tray.hpp"

#include <array>
#include <atomic>
#include <functional>
#include <map>

#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

namespace velmora::shell::gtk {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// A watcher may own its name a moment before it serves its object, or lose an
// item it accepted: the item asks again after these delays (the last repeats)
// until the watcher confirms it.
constexpr std::array<guint, 6> kRetryDelaysMs = {200, 500, 1000, 2000, 5000, 10000};

constexpr const char* kIntrospection = R"X(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)X";

std::atomic<int> next_instance{1};

GDBusNodeInfo* introspection() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

}  // namespace

std::string rgba_to_argb32_be(const std::vector<std::uint8_t>& rgba) {
  std::string out(rgba.size() - rgba.size() % 4, '\0');
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out[i] = static_cast<char>(rgba[i + 3]);
    out[i + 1] = static_cast<char>(rgba[i]);
    out[i + 2] = static_cast<char>(rgba[i + 1]);
    out[i + 3] = static_cast<char>(rgba[i + 2]);
  }
  return out;
}

struct SniTray::State {
  TrayConfig config;
  std::weak_ptr<AppHandle> app;
  std::string bus_name;
  GMainContext* context = nullptr;
  GDBusConnection* connection = nullptr;
  guint registration = 0;
  guint name_owner = 0;
  guint watcher = 0;
  guint watcher_signals = 0;
  // Cancelled whenever the watcher's owner changes, so that late replies from a
  // former owner are dropped.
  GCancellable* pending = nullptr;
  GSource* retry = nullptr;
  std::size_t attempts = 0;
  // Read from any thread (has_host).
  std::atomic<bool> registered = false;
  std::atomic<bool> host = false;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;
  std::map<DbusmenuMenuitem*, std::string> item_ids;
  // Touched on the icon's thread only.
  std::optional<std::string> title;
  std::string tooltip;

  ~State() {
    if (watcher) g_bus_unwatch_name(watcher);
    if (watcher_signals) g_dbus_connection_signal_unsubscribe(connection, watcher_signals);
    forget_watcher();
    if (name_owner) g_bus_unown_name(name_owner);
    if (registration) g_dbus_connection_unregister_object(connection, registration);
    for (auto& [item, id] : item_ids) g_signal_handlers_disconnect_by_data(item, this);
    if (menu_server) g_object_unref(menu_server);
    if (menu_root) g_object_unref(menu_root);
    if (connection) g_object_unref(connection);
    if (context) g_main_context_unref(context);
  }

  void emit(const char* signal, GVariant* args = nullptr) {
    g_dbus_connection_emit_signal(connection, nullptr, kItemPath, kItemInterface, signal, args, nullptr);
  }

  void deliver_icon_event(TrayIconEvent::Button button) {
    auto handle = app.lock();
    if (!handle || !config.on_icon_event) return;
    config.on_icon_event(handle,
                         TrayIconEvent{TrayIconEvent::Kind::Click, button, TrayIconEvent::ButtonState::Up});
  }

  void deliver_menu_event(DbusmenuMenuitem* item) {
    auto it = item_ids.find(item);
    auto handle = app.lock();
    if (it == item_ids.end() || !handle || !config.on_menu_event) return;
    config.on_menu_event(handle, it->second);
  }

  GVariant* property(const char* name) const {
    std::string_view p(name);
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(config.id.c_str());
    if (p == "Title" || p == "XAyatanaLabel") return g_variant_new_string(title.value_or("").c_str());
    if (p == "XAyatanaLabelGuide") return g_variant_new_string("");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string(config.icon_name.c_str());
    if (p == "IconPixmap") return pixmaps();
    if (p == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           tooltip.c_str(), "");
    }
    if (p == "ItemIsMenu") return g_variant_new_boolean(config.menu_on_left_click);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  GVariant* pixmaps() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (config.icon_width > 0 && config.icon_height > 0 &&
        config.icon_rgba.size() == static_cast<std::size_t>(config.icon_width) * config.icon_height * 4) {
      std::string argb = rgba_to_argb32_be(config.icon_rgba);
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&builder, "(ii@ay)", config.icon_width, config.icon_height, bytes);
    }
    return g_variant_builder_end(&builder);
  }

  void apply_title(std::optional<std::string> value) {
    title = std::move(value);
    emit("NewTitle");
    emit("XAyatanaNewLabel", g_variant_new("(ss)", title.value_or("").c_str(), ""));
  }

  void apply_tooltip(std::string value) {
    tooltip = std::move(value);
    emit("NewToolTip");
  }

  // Drops what was under way with the former watcher.
  void forget_watcher() {
    if (pending) {
      g_cancellable_cancel(pending);
      g_clear_object(&pending);
    }
    cancel_retry();
    attempts = 0;
    registered = false;
    host = false;
  }

  void watcher_appeared() {
    forget_watcher();
    pending = g_cancellable_new();
    register_with_watcher();
    read_host_state();
  }

  // Whether an entry of the watcher's item list (a bus name, optionally followed
  // by an object path) stands for this item.
  bool names_this_item(std::string_view entry) const {
    auto names = [entry](std::string_view name) {
      return entry.starts_with(name) && (entry.size() == name.size() || entry[name.size()] == '/');
    };
    const char* unique = g_dbus_connection_get_unique_name(connection);
    return names(bus_name) || (unique && names(unique));
  }

  void cancel_retry() {
    if (!retry) return;
    g_source_destroy(retry);
    g_clear_pointer(&retry, g_source_unref);
  }

  void confirm_registration() {
    registered = true;
    cancel_retry();
  }

  using Reply = std::function<void(State&, GVariant* reply)>;

  void watcher_call(const char* interface, const char* method, GVariant* args, const GVariantType* reply_type,
                    Reply on_reply) {
    struct Call {
      State* state;
      Reply on_reply;
    };
    g_dbus_connection_call(
        connection, kWatcherName, kWatcherPath, interface, method, args, reply_type, G_DBUS_CALL_FLAGS_NONE,
        -1, pending,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          // Cancelled: the watcher changed owner or the icon is gone, and its state with it.
          bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          g_clear_error(&error);
          if (!cancelled) call->on_reply(*call->state, reply);
          if (reply) g_variant_unref(reply);
        },
        new Call{this, std::move(on_reply)});
  }

  // Reads a property of the watcher; `on_value` gets null when it cannot be read.
  void watcher_property(const char* name, Reply on_value) {
    watcher_call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kWatcherName, name),
                 G_VARIANT_TYPE("(v)"), [on_value = std::move(on_value)](State& s, GVariant* reply) {
                   GVariant* value = nullptr;
                   if (reply) g_variant_get(reply, "(v)", &value);
                   on_value(s, value);
                   if (value) g_variant_unref(value);
                 });
  }

  void register_with_watcher() {
    watcher_call(kWatcherName, "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()), nullptr,
                 [](State& s, GVariant* reply) {
                   if (s.registered) return;
                   if (!reply) return s.retry_later();
                   s.check_registration();
                 });
  }

  // A watcher that accepted the call may still have dropped the item: it counts
  // once the watcher lists it or announces it.
  void check_registration() {
    watcher_property("RegisteredStatusNotifierItems", [](State& s, GVariant* items) {
      if (s.registered) return;
      if (items && g_variant_is_of_type(items, G_VARIANT_TYPE_STRING_ARRAY)) {
        GVariantIter iter;
        const gchar* entry = nullptr;
        g_variant_iter_init(&iter, items);
        while (g_variant_iter_next(&iter, "&s", &entry)) {
          if (s.names_this_item(entry)) return s.confirm_registration();
        }
      }
      s.retry_later();
    });
  }

  void retry_later() {
    if (registered || retry || !pending) return;
    guint delay = kRetryDelaysMs[std::min(attempts, kRetryDelaysMs.size() - 1)];
    ++attempts;
    retry = g_timeout_source_new(delay);
    g_source_set_callback(
        retry,
        [](gpointer data) -> gboolean {
          auto* s = static_cast<State*>(data);
          g_clear_pointer(&s->retry, g_source_unref);
          s->register_with_watcher();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(retry, context);
  }

  void read_host_state() {
    watcher_property("IsStatusNotifierHostRegistered", [](State& s, GVariant* value) {
      s.host = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    });
  }

  void on_watcher_signal(std::string_view signal, GVariant* args) {
    if (!pending) return;
    if (signal == "StatusNotifierItemRegistered" && g_variant_is_of_type(args, G_VARIANT_TYPE("(s)"))) {
      const gchar* entry = nullptr;
      g_variant_get(args, "(&s)", &entry);
      if (names_this_item(entry)) confirm_registration();
    } else if (signal == "StatusNotifierHostRegistered" || signal == "StatusNotifierHostUnregistered") {
      // Another host may still be there after one leaves: ask.
      read_host_state();
    }
  }
};

namespace {

using State = SniTray::State;

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<State*>(data);
  std::string_view m(method);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // The host shows the exported menu itself on a right click; the program only
  // hears about the clicks.
  if (m == "Activate") {
    state->deliver_icon_event(TrayIconEvent::Button::Left);
  } else if (m == "SecondaryActivate") {
    state->deliver_icon_event(TrayIconEvent::Button::Middle);
  } else if (m == "ContextMenu") {
    state->deliver_icon_event(TrayIconEvent::Button::Right);
  }
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                          GError** error, gpointer data) {
  GVariant* value = static_cast<State*>(data)->property(name);
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "Unknown property %s", name);
  return value;
}

const GDBusInterfaceVTable kVtable = {on_method_call, on_get_property, nullptr, {}};

void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
  static_cast<State*>(data)->deliver_menu_event(item);
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  static_cast<State*>(data)->watcher_appeared();
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<State*>(data)->forget_watcher();
}

void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                       GVariant* args, gpointer data) {
  static_cast<State*>(data)->on_watcher_signal(signal, args);
}

// Runs `change` on the icon's thread if the icon still exists then.
void on_icon_thread(const std::shared_ptr<State>& state, std::function<void(State&)> change) {
  struct Job {
    std::weak_ptr<State> state;
    std::function<void(State&)> change;
  };
  g_main_context_invoke_full(
      state->context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        if (auto s = job->state.lock()) job->change(*s);
        return G_SOURCE_REMOVE;
      },
      new Job{state, std::move(change)}, [](gpointer data) { delete static_cast<Job*>(data); });
}

}  // namespace

std::expected<std::shared_ptr<SniTray>, std::string> SniTray::create(TrayConfig config,
                                                                     std::weak_ptr<AppHandle> app) {
  auto state = std::make_shared<State>();
  GError* error = nullptr;
  state->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!state->connection) {
    std::string message = error ? error->message : "no session bus";
    g_clear_error(&error);
    return std::unexpected("Notification-area icon: " + message);
  }
  state->context = g_main_context_ref_thread_default();
  state->tooltip = config.tooltip;
  state->config = std::move(config);
  state->app = std::move(app);
  state->bus_name =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(next_instance++);

  State* raw = state.get();
  state->registration = g_dbus_connection_register_object(
      state->connection, kItemPath, introspection()->interfaces[0], &kVtable, raw, nullptr, &error);
  if (!state->registration) {
    std::string message = error->message;
    g_clear_error(&error);
    return std::unexpected("Notification-area icon: " + message);
  }

  state->menu_root = dbusmenu_menuitem_new();
  for (const auto& entry : state->config.menu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (entry.is_separator()) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), raw);
      state->item_ids.emplace(item, entry.id);
    }
    dbusmenu_menuitem_child_append(state->menu_root, item);
    g_object_unref(item);  // the root holds it
  }
  state->menu_server = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(state->menu_server, state->menu_root);

  state->name_owner =
      g_bus_own_name_on_connection(state->connection, state->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                   nullptr, nullptr, nullptr, nullptr);
  state->watcher_signals =
      g_dbus_connection_signal_subscribe(state->connection, kWatcherName, kWatcherName, nullptr, kWatcherPath,
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, raw, nullptr);
  // Registers now if a tray host runs, and again whenever one (re)starts.
  state->watcher =
      g_bus_watch_name_on_connection(state->connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_watcher_appeared, on_watcher_vanished, raw, nullptr);
  return std::shared_ptr<SniTray>(new SniTray(std::move(state)));
}

SniTray::SniTray(std::shared_ptr<State> state) : state_(std::move(state)) {}

SniTray::~SniTray() {
  // The GDBus objects belong to the icon's thread: release them there.
  auto* holder = new std::shared_ptr<State>(std::move(state_));
  g_main_context_invoke_full((*holder)->context, G_PRIORITY_DEFAULT,
                             [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, holder,
                             [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

std::string SniTray::id() const { return state_->config.id; }

std::string SniTray::bus_name() const { return state_->bus_name; }

bool SniTray::has_host() const { return state_->host && state_->registered; }

ShellResult SniTray::set_title(std::optional<std::string> title) {
  on_icon_thread(state_, [title = std::move(title)](State& s) mutable { s.apply_title(std::move(title)); });
  return {};
}

ShellResult SniTray::set_tooltip(std::optional<std::string> tooltip) {
  on_icon_thread(state_,
                 [tooltip = std::move(tooltip)](State& s) mutable { s.apply_tooltip(tooltip.value_or("")); });
  return {};
}

std::expected<std::shared_ptr<TrayIcon>, std::string> SniTrayHost::create(const App& app, TrayConfig config) {
  std::lock_guard lock(mutex_);
  if (icons_.contains(config.id))
    return std::unexpected("Notification-area icon " + config.id + " exists already");
  std::string id = config.id;
  auto icon = SniTray::create(std::move(config), app);
  if (!icon) return std::unexpected(icon.error());
  icons_.emplace(id, *icon);
  return *icon;
}

std::shared_ptr<TrayIcon> SniTrayHost::find(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(id);
  return it == icons_.end() ? nullptr : it->second;
}

}  // namespace velmora::shell::gtk
