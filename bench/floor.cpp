// The floors: a bare GTK window with one WebKitWebView and nothing else, showing
// either the program's own built page from the app scheme (what the web view
// costs with our page) or a near-empty page of one styled element (what the web
// view costs on its own). The program's start-up, memory and idle CPU are
// measured against both (bench/startup.py).
//   floor [--compositing] [--near-empty]
//     --compositing   GPU compositing as WebKit's default, else off
//     --near-empty    the one-element page instead of ours

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "app_context.hpp"
#include "gtk/asset_scheme.hpp"

namespace {

// One element: a gradient gives paint_watch its colours, a word makes the web
// process load a font as any page does.
constexpr const char* near_empty_page =
    "<!doctype html><html><body style=\"margin:0\">"
    "<div style=\"height:100vh;background:linear-gradient(135deg,#0b3d91,#f2c14e);"
    "font:16px sans-serif;color:#fff\">Velmora</div>"
    "</body></html>";

}  // namespace

int main(int argc, char** argv) {
  bool compositing = false;
  bool near_empty = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    compositing = compositing || arg == "--compositing";
    near_empty = near_empty || arg == "--near-empty";
  }
  gtk_init(&argc, &argv);

  gchar* data_dir = g_build_filename(g_get_user_data_dir(), "velmora-floor", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "velmora-floor", nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  velmora::shell::gtk::register_asset_scheme(context, velmora::embedded_assets());

  WebKitSettings* settings = webkit_settings_new();
  if (!compositing) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 640);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (near_empty) {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), near_empty_page, nullptr);
  } else {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), velmora::shell::gtk::app_url("index.html").c_str());
  }
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
