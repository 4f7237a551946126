#include "tray.hpp"

#include "app_context.hpp"
#include "browser.hpp"
#include "session.hpp"

namespace velmora {

std::string navigate_script(std::string_view path) {
  return "window.dispatchEvent(new CustomEvent('velmora-desktop://navigate', { detail: '" +
         std::string(path) + "' }))";
}

shell::ShellResult create_tray(const shell::App& app) {
  const auto separator = shell::TrayMenuEntry::separator();
  const auto icon = default_window_icon();
  shell::TrayConfig config;
  config.id = "main-tray";
  config.icon_rgba.assign(icon.rgba.begin(), icon.rgba.end());
  config.icon_width = icon.width;
  config.icon_height = icon.height;
  config.menu = {{"open-pelmo", "Ouvrir Velmora"},
                 {"dashboard", "Tableau de bord"},
                 separator,
                 {"settings", "Paramètres"},
                 separator,
                 {"quit", "Quitter"}};
  config.menu_on_left_click = false;
  config.tooltip = "Velmora Desktop";
  config.on_menu_event = handle_tray_menu_event;
  config.on_icon_event = handle_tray_icon_event;
  auto created = app->create_tray(std::move(config));
  if (!created) return std::unexpected(created.error());
  return {};
}

void handle_tray_menu_event(const shell::App& app, const std::string& item_id) {
  if (item_id == "quit") {
    app->exit(0);
  } else if (item_id == "dashboard") {
    navigate_to(app, "/");
  } else if (item_id == "settings") {
    navigate_to(app, "/settings");
  } else if (item_id == "open-pelmo") {
    open_pelmo_from_tray(app);
  }
}

void handle_tray_icon_event(const shell::App& app, const shell::TrayIconEvent& event) {
  using Event = shell::TrayIconEvent;
  if (event.kind == Event::Kind::Click && event.button == Event::Button::Left &&
      event.state == Event::ButtonState::Up) {
    navigate_to(app, "/");
  }
}

void navigate_to(const shell::App& app, std::string_view path) {
  auto window = app->get_window("main");
  if (!window) return;
  (void)window->eval(navigate_script(path));
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void open_pelmo_from_tray(const shell::App& app) {
  // Nobody waits for an answer: a task that cannot start is only the shell's diagnostic.
  (void)app->spawn([app](std::stop_token) {
    if (auto state = app->state<SessionState>()) open_pelmo_home(app, *state);
  });
}

}  // namespace velmora
