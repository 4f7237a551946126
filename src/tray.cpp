#include "tray.hpp"

#include <glib.h>

#include <filesystem>
#include <vector>

#include "app_context.hpp"
#include "browser.hpp"
#include "session.hpp"

namespace velmora {

std::string navigate_script(std::string_view path) {
  return "window.dispatchEvent(new CustomEvent('velmora-desktop://navigate', { detail: '" +
         std::string(path) + "' }))";
}

std::string installed_icon_name() {
  constexpr const char* kName = "fr.velmora.desktop";
  const std::string file = std::string("icons/hicolor/32x32/apps/") + kName + ".png";
  std::vector<std::filesystem::path> folders{g_get_user_data_dir()};
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir) folders.emplace_back(*dir);
  std::error_code error;
  for (const auto& folder : folders) {
    if (std::filesystem::is_regular_file(folder / file, error)) return kName;
  }
  return "";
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
  config.icon_name = installed_icon_name();
  config.on_menu_event = handle_tray_menu_event;
  config.on_icon_event = handle_tray_icon_event;
  auto created = app->create_tray(std::move(config));
  if (!created) return std::unexpected(created.error());
  return {};
}

void handle_tray_menu_event(const shell::App& app, const std::string& item_id) {
  if (item_id == "quit") {
    quit_program(app);
  } else if (item_id == "dashboard") {
    navigate_to(app, "/");
  } else if (item_id == "settings") {
    navigate_to(app, "/settings");
  } else if (item_id == "open-pelmo") {
    open_pelmo_from_tray(app);
  }
}

void quit_program(const shell::App& app) { app->exit(0); }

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
