#pragma once

// What GLib's proxy resolution makes of a proxy address of the environment. It adds
// no "http://" as libcurl does: "user:secret@127.0.0.1:3128" has the scheme "user".

#include <string>

namespace velmora::shell::gtk {

// Whether GLib would refuse the address, warning on standard error with it whole: the
// libproxy resolver drops one that is not a valid URI (g_uri_is_valid), and
// GProxyAddressEnumerator one whose host and port g_network_address_parse_uri cannot read.
bool glib_refuses_proxy(const std::string& address);

}  // namespace velmora::shell::gtk
