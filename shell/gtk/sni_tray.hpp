#pragma once

// The notification-area icon over the StatusNotifierItem protocol (GDBus), with
// its menu exported through dbusmenu. Unlike the app-indicator libraries, this
// carries a tooltip and a left click.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/app_handle.hpp"
#include "shell/plugin.hpp"

namespace velmora::shell::gtk {

class SniTray final : public TrayIcon {
 public:
  // Exports the icon on the session bus from the calling thread's main context,
  // which then runs the handlers; `app` is handed to them and held weakly.
  static std::expected<std::shared_ptr<SniTray>, std::string> create(TrayConfig config,
                                                                     std::weak_ptr<AppHandle> app);
  ~SniTray() override;
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  std::string id() const override;
  // Both may be called from any thread; the change is applied on the icon's thread.
  ShellResult set_title(std::optional<std::string> title) override;
  ShellResult set_tooltip(std::optional<std::string> tooltip) override;
  // A watcher runs, lists this icon and says a host is registered with it.
  bool has_host() const override;

  // The well-known bus name under which the item is registered with the tray host.
  std::string bus_name() const;

  struct State;

 private:
  explicit SniTray(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The application's notification-area icons, by id. Create them on the main thread.
class SniTrayHost final : public TrayHost {
 public:
  std::expected<std::shared_ptr<TrayIcon>, std::string> create(const App& app, TrayConfig config) override;
  std::shared_ptr<TrayIcon> find(std::string_view id) override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<SniTray>, std::less<>> icons_;
};

// RGBA rows as the protocol's ARGB32 in network byte order.
std::string rgba_to_argb32_be(const std::vector<std::uint8_t>& rgba);

}  // namespace velmora::shell::gtk
