#include "glib_proxy.hpp"

#include <gio/gio.h>

namespace velmora::shell::gtk {

bool glib_refuses_proxy(const std::string& address) {
  if (!g_uri_is_valid(address.c_str(), G_URI_FLAGS_NONE, nullptr)) return true;
  gchar* scheme = g_uri_parse_scheme(address.c_str());
  const bool direct = g_strcmp0(scheme, "direct") == 0;
  g_free(scheme);
  if (direct) return false;
  GSocketConnectable* parsed = g_network_address_parse_uri(address.c_str(), 0, nullptr);
  if (parsed == nullptr) return true;
  g_object_unref(parsed);
  return false;
}

}  // namespace velmora::shell::gtk
