#include "app_context.hpp"

#include <array>
#include <cstdint>

namespace velmora {

namespace {

constexpr std::array<std::uint8_t, 32 * 32 * 4> kWindowIcon = {
#include "default_window_icon.inc"
};

// Where installed copies look for updates, and the key that signs them
// (a minisign public-key file, base64; the secret key is kept off the repository).
constexpr const char* kUpdateEndpoint = "https://updates.velmora.app/discover/desktop/latest.json";
constexpr const char* kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjZEQzMyNTE4RTUzNTI4NQpSV1NGVWxPT1VUTGNKdk0wWG9MYTdw"
    "UVpDOEp5bkZZQzd6RjJoN2c1Uzd0SWtIQVFyMjRjUis5dgo=";

shell::WindowSettings main_window() {
  shell::WindowSettings window;
  window.label = "main";
  window.page = "index.html";
  window.title = "Velmora Desktop";
  window.width = 420.0;
  window.height = 640.0;
  window.min_width = 360.0;
  window.min_height = 480.0;
  return window;
}

// The platform operations the page may invoke, by module: the default set of each
// shell module and plug-in, the window operations that show, hide, focus,
// unminimize and close, and nothing of the logging plug-in.
constexpr std::array kAllowedOperations = {
    "app.name",
    "app.version",
    "app.identifier",
    "event.listen",
    "event.unlisten",
    "window.is_visible",
    "window.title",
    "window.show",
    "window.hide",
    "window.set_focus",
    "window.unminimize",
    "window.close",
    "opener.open_url",
    "notification.notify",
    "notification.is_permission_granted",
    "store.load",
    "store.get",
    "store.set",
    "store.delete",
    "store.save",
    "updater.check",
    "updater.download_and_install",
    "process.exit",
    "process.restart",
};

PagePermissions page_permissions() {
  PagePermissions permissions;
  for (const char* operation : kAllowedOperations) {
    permissions.allowed.emplace(
        operation, shell::CommandGrant{.windows = {"main"}, .webviews = {}, .own_page_only = true});
  }
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"})
    permissions.opener.allow.push_back({url});
  return permissions;
}

}  // namespace

shell::RgbaImage default_window_icon() { return {.rgba = kWindowIcon, .width = 32, .height = 32}; }

AppContext application_context(const AssetTable& assets) {
  AppContext context;
  auto& config = context.config;
  config.product_name = "velmora-desktop";
  config.version = "0.1.2";
  config.identifier = "fr.velmora.desktop";
  config.windows = {main_window()};
  config.content_security_policy = std::nullopt;
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.plugins = {
      {"updater", {{"endpoints", nlohmann::json::array({kUpdateEndpoint})}, {"pubkey", kUpdatePublicKey}}}};

  context.package = {.name = "velmora-desktop",
                     .version = {.major = 0, .minor = 1, .patch = 2, .pre = "", .build = ""},
                     .authors = "you",
                     .description = "A desktop client for Pelmo school platforms",
                     .package_name = "velmora-desktop"};
  context.permissions = page_permissions();
  context.default_window_icon = default_window_icon();
  context.assets = assets;
  return context;
}

}  // namespace velmora
