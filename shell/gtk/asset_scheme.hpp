#pragma once

// The app's own origin: the embedded assets served on a custom URI scheme.

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/context.hpp"

namespace velmora::shell::gtk {

inline constexpr const char* kAppScheme = "velmora";
inline constexpr const char* kAppOrigin = "velmora://localhost";

// The address of an asset page ("index.html" -> "velmora://localhost/index.html").
std::string app_url(std::string_view page);

// True when the address belongs to the app's origin (scheme, host and no port).
bool is_app_url(std::string_view url);

// Serves the table's files, decompressed, on the app's scheme (registered as secure
// so the page keeps its local storage); unknown paths get 404.
void register_asset_scheme(WebKitWebContext* context, const AssetTable& table);

}  // namespace velmora::shell::gtk
