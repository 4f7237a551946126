#pragma once

// What the program fixes at build time about itself and hands to the shell:
// identity, windows, plug-in settings, page permissions, the default window icon
// and the embedded assets. Plain data, no toolkit: the portable core assembles it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::shell {

// One window the shell creates when the application starts. Sizes are logical pixels.
// Everything not listed here is the toolkit's default (placed by the window manager,
// minimizable, closable, with its task-bar entry, system theme).
struct WindowSettings {
  std::string label = "main";
  std::string page = "index.html";  // asset path, relative to the app's origin
  std::string title;
  double width = 800.0;
  double height = 600.0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool create = true;  // created when the application starts
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool maximizable = true;
  bool decorations = true;
  bool zoom_hotkeys = false;  // the web view's zoom keyboard shortcuts
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-DNS application id, also the D-Bus name
  std::vector<WindowSettings> windows;
  std::optional<std::string> content_security_policy;  // none: the page is not restricted
  std::vector<std::string> bundle_icons;
  nlohmann::json plugins = nlohmann::json::object();  // settings by plug-in name
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct PackageDetails {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The grant of one platform operation.
struct CommandGrant {
  std::vector<std::string> windows;  // window label patterns ("*" matches any run of characters)
  std::vector<std::string> webviews;
  bool own_page_only = true;  // only the app's own page (top frame, app origin)
};

struct UrlRule {
  std::string url;  // pattern; "*" matches any run of characters
};

struct UrlScope {
  std::vector<UrlRule> allow;
  std::vector<UrlRule> deny;
};

// Which platform operations ("module.operation") a page may invoke, and the
// addresses the opener may open. Read-only after start-up.
struct PagePermissions {
  std::map<std::string, CommandGrant, std::less<>> allowed;
  std::vector<std::string> denied;
  UrlScope opener;
};

struct RgbaImage {
  std::span<const std::uint8_t> rgba;  // rows top to bottom, 4 bytes per pixel
  int width = 0;
  int height = 0;
};

// One embedded file: Brotli-compressed bytes and the size once decompressed.
// Files with identical content point at the same bytes.
struct Asset {
  std::string_view path;  // begins with "/"
  std::span<const std::uint8_t> brotli;
  std::size_t size = 0;
};

struct AssetTable {
  std::span<const Asset> assets;  // sorted by path
};

struct AppContext {
  AppConfig config;
  PackageDetails package;
  PagePermissions permissions;
  RgbaImage default_window_icon;
  AssetTable assets;
};

}  // namespace velmora::shell
