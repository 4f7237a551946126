/*
 * Shows the app's page in a GTK window that holds a WebKit view, and carries messages between that
 * page and the app. A bridge script is injected into the app's own pages, and messages the page
 * posts go as JSON text to the app's `handle_request`. Replies and events go back through
 * `call_page`, and only while the current load is the app's own page and still has the generation
 * the request saw. Work asked for from other threads is posted to the main thread, where all of
 * the window's state is touched. The `destroy` handler clears `window_` and `view_`, and every
 * later call checks them.
 */
#include <algorithm>
#include <cstring>

#include "app.hpp"
#include "asset_scheme.hpp"
#include "bridge_script.hpp"
#include "main_thread.hpp"
#include "shell/text_encoding.hpp"

namespace velmora::shell::gtk {

namespace {

// This name is both the detail of the connected signal and the name registered with the manager,
// so the two must stay the same.
constexpr const char* kHandlerName = "velmora";

bool is_browser_link(const char* url) {
  for (const char* scheme : {"http", "https", "mailto", "tel"}) {
    if (g_str_has_prefix(url, scheme) && url[std::strlen(scheme)] == ':') return true;
  }
  return false;
}

// Returns null unless the buffer is exactly width*height*4 bytes, so a 16x16 icon needs 1024. The
// rows are packed RGBA with 8-bit samples and alpha, at a stride of width*4. The caller owns the
// pixbuf it gets back.
GdkPixbuf* icon_pixbuf(const RgbaImage& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

WebKitUserContentManager* content_manager() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const char* allow[] = {"velmora://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager keeps its own reference to the script once it is added.
  webkit_user_script_unref(script);
  return manager;
}

}  // namespace

WebWindow::WebWindow(std::weak_ptr<GtkApp> app, std::string label)
    : app_(std::move(app)), label_(std::move(label)) {}

// Destroying the window fires the `destroy` handler, which clears both pointers.
WebWindow::~WebWindow() {
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

// Builds the window and the view, connects every signal, then starts loading the page. Later calls
// use `weak_from_this`, so the object must be owned by a shared_ptr from the start.
std::shared_ptr<WebWindow> WebWindow::create(const std::shared_ptr<GtkApp>& app,
                                             const WindowSettings& settings, WebKitWebContext* context,
                                             bool automation) {
  std::shared_ptr<WebWindow> self(new WebWindow(app, settings.label));
  self->automation_ = automation;
  std::weak_ptr<WebWindow> weak = self;

  GtkWidget* window = gtk_application_window_new(app->gtk_application());
  self->window_ = GTK_WINDOW(window);
  gtk_window_set_title(self->window_, settings.title.c_str());
  gtk_window_set_default_size(self->window_, static_cast<int>(settings.width),
                              static_cast<int>(settings.height));
  GdkGeometry geometry{};
  int hints = 0;
  // Hints are set only when some bound is given. A missing minimum becomes 0 and a missing maximum
  // becomes G_MAXSHORT (32767), so max_width 800 alone gives a maximum of 800x32767.
  if (settings.min_width || settings.min_height) {
    geometry.min_width = static_cast<int>(settings.min_width.value_or(0));
    geometry.min_height = static_cast<int>(settings.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (settings.max_width || settings.max_height) {
    geometry.max_width = static_cast<int>(settings.max_width.value_or(G_MAXSHORT));
    geometry.max_height = static_cast<int>(settings.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints)
    gtk_window_set_geometry_hints(self->window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(self->window_, settings.resizable);
  gtk_window_set_decorated(self->window_, settings.decorations);
  if (GdkPixbuf* icon = icon_pixbuf(app->context().default_window_icon)) {
    gtk_window_set_icon(self->window_, icon);
    // The window takes its own reference to the icon, so this one can be dropped.
    g_object_unref(icon);
  }

  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(web_settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  // Software GL compositing costs start-up time and about 60 MiB on machines without a GPU.
  // WebDriver screenshots need the compositor, so a window driven by automation keeps it.
  if (!automation) {
    webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  // The view shows only the app's own page, which must sound without a gesture:
  // an incoming call rings while nobody has touched the window.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  WebKitUserContentManager* manager = content_manager();
  self->view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", web_settings, "user-content-manager", manager,
      "website-policies", policies, "is-controlled-by-automation", automation, nullptr));
  // The view now holds the policies and the settings, so these local references are released.
  g_object_unref(policies);
  g_object_unref(web_settings);

  // Signal handlers hold a weak reference: the window outlives none of them.
  auto* weak_data = new std::weak_ptr<WebWindow>(weak);
  // This is each connection's destroy notify: it frees that connection's heap-allocated weak_ptr
  // when the handler is disconnected.
  auto release = [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<WebWindow>*>(data); };

  g_signal_connect_data(
      manager, (std::string("script-message-received::") + kHandlerName).c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        // If the window is already gone, the message is dropped.
        if (auto w = static_cast<std::weak_ptr<WebWindow>*>(data)->lock()) {
          w->on_message(webkit_javascript_result_get_js_value(result));
        }
      }),
      weak_data, release, GConnectFlags(0));
  // Registering this name lets the page post under it; the handler for it is already connected.
  webkit_user_content_manager_register_script_message_handler(manager, kHandlerName);
  // The view now owns the manager.
  g_object_unref(manager);

  // A separate copy is needed because each connection's `release` deletes only its own weak_ptr.
  auto* weak_view = new std::weak_ptr<WebWindow>(weak);
  g_signal_connect_data(self->view_, "decide-policy",
                        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                          auto w = static_cast<std::weak_ptr<WebWindow>*>(data)->lock();
                          // Once the window is gone, every navigation is refused.
                          if (!w) {
                            webkit_policy_decision_ignore(decision);
                            return TRUE;
                          }
                          return w->decide_policy(decision, type);
                        }),
                        weak_view, release, GConnectFlags(0));
  g_signal_connect(self->view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     // Only a committed load starts a new page, and `on_commit` then resets the
                     // bridge state.
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     if (auto w = static_cast<WebWindow*>(data)) w->on_commit();
                   }),
                   self.get());
  // window.close() from the page: a close request, except under a WebDriver session,
  // whose end closes the window for good.
  g_signal_connect(self->view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* w = static_cast<WebWindow*>(data);
                     if (w->automation_) {
                       gtk_widget_destroy(GTK_WIDGET(w->window_));
                     } else {
                       gtk_window_close(w->window_);
                     }
                   }),
                   self.get());
  // Returning TRUE stops GTK from closing the window. So a handler that sets `close_prevented`
  // keeps the window open.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     bool prevented = false;
                     static_cast<WebWindow*>(data)->window_event(WindowEvent::Kind::CloseRequested,
                                                                 &prevented);
                     return prevented;
                   }),
                   self.get());
  // The focus handlers return FALSE so that GTK's own handling of the event still runs.
  g_signal_connect(window, "focus-in-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<WebWindow*>(data)->window_event(WindowEvent::Kind::Focused, nullptr);
                     return FALSE;
                   }),
                   self.get());
  g_signal_connect(window, "focus-out-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<WebWindow*>(data)->window_event(WindowEvent::Kind::Unfocused, nullptr);
                     return FALSE;
                   }),
                   self.get());
  // Once these are cleared, `on_main` and `eval` report the window as closed, and `visible`
  // returns false.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* w = static_cast<WebWindow*>(data);
                     w->window_ = nullptr;
                     w->view_ = nullptr;
                   }),
                   self.get());

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->view_));
  webkit_web_view_load_uri(self->view_, app_url(settings.page).c_str());
  // `show()` later shows only the window itself, not its children, so the view is marked visible
  // here even when the window starts hidden.
  if (settings.visible) {
    gtk_widget_show_all(window);
    if (settings.focus) gtk_window_present(self->window_);
  } else {
    gtk_widget_show(GTK_WIDGET(self->view_));
  }
  return self;
}

// Called from another thread, it posts the operation and returns success at once. If the window
// closes before the post runs, the operation is skipped without an error. On the main thread, a
// closed window gives an error instead.
ShellResult WebWindow::on_main(void (*op)(GtkWindow*)) {
  if (!on_main_thread()) {
    invoke_on_main([weak = weak_from_this(), op] {
      if (auto w = weak.lock(); w && w->window_) op(w->window_);
    });
    return {};
  }
  if (!window_) return std::unexpected("window " + label_ + " is closed");
  op(window_);
  return {};
}

ShellResult WebWindow::show() {
  return on_main([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}
ShellResult WebWindow::hide() {
  return on_main([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}
// GTK functions that take only a GtkWindow* are passed in directly.
ShellResult WebWindow::minimize() { return on_main(gtk_window_iconify); }
ShellResult WebWindow::unminimize() { return on_main(gtk_window_deiconify); }
ShellResult WebWindow::set_focus() { return on_main(gtk_window_present); }

// Called off the main thread, it posts a call back into itself. The script's result is thrown
// away, since no callback is given.
ShellResult WebWindow::eval(const std::string& script) {
  if (!on_main_thread()) {
    invoke_on_main([weak = weak_from_this(), script] {
      if (auto w = weak.lock()) (void)w->eval(script);
    });
    return {};
  }
  if (!view_) return std::unexpected("window " + label_ + " is closed");
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

// `handlers_` is touched only on the main thread, so a handler added from elsewhere is posted. It
// is lost if the window is gone by then.
void WebWindow::on_window_event(std::function<void(WindowEvent&)> handler) {
  if (!on_main_thread()) {
    invoke_on_main([weak = weak_from_this(), handler = std::move(handler)]() mutable {
      if (auto w = weak.lock()) w->handlers_.push_back(std::move(handler));
    });
    return;
  }
  handlers_.push_back(std::move(handler));
}

bool WebWindow::visible() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }

void WebWindow::window_event(WindowEvent::Kind kind, bool* prevented) {
  WindowEvent event{kind};
  // A handler added while events are dispatched first runs on the next event.
  auto handlers = handlers_;  // a handler may add another
  for (auto& handler : handlers) {
    // A handler that throws is logged, and the remaining handlers still run.
    try {
      handler(event);
    } catch (const std::exception& e) {
      write_error_line({"velmora shell: window-event handler failed: ", e.what()});
    }
  }
  // Read after all handlers have run, so any one of them can keep the window from closing.
  if (prevented) *prevented = event.close_prevented;
}

// Ids come from one counter shared by all event names, so each id is different across events.
std::uint64_t WebWindow::add_listener(const std::string& event) {
  auto id = next_listener_++;
  listeners_[event].push_back(id);
  return id;
}

// An unknown event or id does nothing. The key is erased with its last id, so `listens` is true
// only while the event has at least one listener.
void WebWindow::remove_listener(const std::string& event, std::uint64_t id) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  std::erase(it->second, id);
  if (it->second.empty()) listeners_.erase(it);
}

bool WebWindow::listens(const std::string& event) const { return listeners_.contains(event); }

namespace {

// A JSON text as a string value that shares it: a payload of megabytes is not copied once more.
GVariant* json_text_variant(std::shared_ptr<const std::string> text) {
  // The GBytes keeps the heap-allocated shared_ptr, and so the text, alive until the bytes are
  // freed.
  auto* owner = new std::shared_ptr<const std::string>(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(
      (*owner)->c_str(), (*owner)->size() + 1,  // a string value's bytes end with its NUL
      [](gpointer shared) { delete static_cast<std::shared_ptr<const std::string>*>(shared); }, owner);
  // With FALSE, GVariant checks the bytes before it uses them as a string.
  GVariant* value = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, FALSE);
  g_bytes_unref(bytes);
  return value;
}

}  // namespace

// Each key of `arguments` becomes a variable inside `body`. `view_` must be non-null, which both
// callers check first. Failures are logged from the async callback, which gets no user data.
void WebWindow::call_page(const char* body, GVariant* arguments) {
  // The view only borrows the arguments: a floating value handed over as is would never be freed.
  g_variant_ref_sink(arguments);
  // The values travel as arguments of a fixed function body: data, never code.
  webkit_web_view_call_async_javascript_function(
      view_, body, -1, arguments, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        auto* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) {
          write_error_line({"velmora shell: page call failed: ", error->message});
          g_error_free(error);
        }
      },
      nullptr);
  // Balances the `g_variant_ref_sink` above.
  g_variant_unref(arguments);
}

void WebWindow::answer(std::uint64_t generation, double id, bool ok, std::string value_json) {
  // A stale answer is dropped. For example, a request made at generation 3 and answered after a
  // reload has moved the generation to 4 never reaches the new page.
  if (!view_ || generation != generation_ || !own_page_) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  // The id is sent as a double because the page holds it as a JavaScript number.
  g_variant_builder_add(&args, "{sv}", "id", g_variant_new_double(id));
  g_variant_builder_add(&args, "{sv}", "value",
                        json_text_variant(std::make_shared<const std::string>(std::move(value_json))));
  call_page(ok ? "window.__VELMORA__ && window.__VELMORA__.__answer(id, true, JSON.parse(value))"
               : "window.__VELMORA__ && window.__VELMORA__.__answer(id, false, JSON.parse(value))",
            g_variant_builder_end(&args));
}

// Sent only to the app's own page, and only for an event name the page has asked for. Several
// calls can share one payload string.
void WebWindow::deliver_event(const std::string& event,
                              const std::shared_ptr<const std::string>& payload_json) {
  if (!view_ || !own_page_ || !listens(event)) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", json_text_variant(payload_json));
  call_page("window.__VELMORA__ && window.__VELMORA__.__emit(name, JSON.parse(payload))",
            g_variant_builder_end(&args));
}

// Each committed load moves to a new generation, so answers still pending for the old page are
// dropped. Listeners are cleared, so the new page must register its own.
void WebWindow::on_commit() {
  ++generation_;
  own_page_ = view_ && is_app_url(webkit_web_view_get_uri(view_));
  listeners_.clear();
}

// The JavaScript value is turned into compact JSON text (indent 0). If there is no app or no JSON,
// the message is dropped.
void WebWindow::on_message(JSCValue* value) {
  auto app = app_.lock();
  if (!app) return;
  char* json = jsc_value_to_json(value, 0);
  if (!json) return;
  std::string text(json);
  g_free(json);
  app->handle_request(shared_from_this(), text);
}

bool WebWindow::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  // Response decisions get WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // default handling
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only a navigation to an app URL goes ahead in this view. A new-window request for an app URL
  // is refused too.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_url(url)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Never navigate away from the app's origin and never open a second view;
  // links meant for the browser go to the opener.
  open_outside(action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Only a left-button (button 1) link click is handed on. Even then it is opened only when it asks
// for a new window or Ctrl or Shift is held, and its scheme is one of `is_browser_link`'s. So a
// Ctrl-click on an https link goes to `open_url`, while a plain click on it is just refused.
void WebWindow::open_outside(WebKitNavigationAction* action, bool new_window) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return;
  if (webkit_navigation_action_get_mouse_button(action) != 1) return;
  auto modifiers = webkit_navigation_action_get_modifiers(action);
  bool browser_click = new_window || (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  const char* url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!browser_click || !is_browser_link(url)) return;
  if (auto app = app_.lock()) {
    if (auto opened = app->open_url(url); !opened) {
      write_error_line({"velmora shell: cannot open ", url, ": ", opened.error()});
    }
  }
}

}  // namespace velmora::shell::gtk
