#pragma once

// The toolkit objects behind the shell's handles, for the GTK parts of plug-ins
// (tray, single instance) and for desktop tests. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app.hpp"

namespace velmora::shell::gtk {

// nullptr when the handle is not the GTK backend's or the application is not running.
inline GtkApplication* gtk_application_of(const App& app) {
  auto* gtk = dynamic_cast<GtkApp*>(app.get());
  return gtk ? gtk->gtk_application() : nullptr;
}

// nullptr when the window is closed or not the GTK backend's.
inline WebKitWebView* web_view_of(const std::shared_ptr<Window>& window) {
  auto* web = dynamic_cast<WebWindow*>(window.get());
  return web ? web->web_view() : nullptr;
}

inline GtkWindow* gtk_window_of(const std::shared_ptr<Window>& window) {
  auto* web = dynamic_cast<WebWindow*>(window.get());
  return web ? web->gtk_window() : nullptr;
}

}  // namespace velmora::shell::gtk
