#include "open_link.hpp"

#include <gio/gio.h>

namespace velmora::shell::gtk {

ShellResult open_with_default_handler(const std::string& url) {
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr))
    return std::unexpected("invalid address: " + url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(message);
  }
  return {};
}

}  // namespace velmora::shell::gtk
