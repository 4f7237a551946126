#include "browser.hpp"

#include <optional>
#include <string>

#include "calls.hpp"
#include "config.hpp"

namespace velmora {

namespace {

std::optional<std::string> home_address(const SessionState& state) {
  if (auto session = state.current()) return session->server_url;
  auto config = load_establishment_config();
  if (!config) return std::nullopt;
  return config->server.url;
}

}  // namespace

void open_pelmo_home(const shell::App& app, const SessionState& state) {
  auto address = home_address(state);
  if (!address || address->empty()) return;
  (void)app->open_url(*address);
}

void open_call_in_browser(const shell::App& app, const SessionState& state, std::string_view room_id) {
  auto session = state.current();
  if (!session) return;
  (void)app->open_url(build_call_url(session->server_url, room_id));
}

}  // namespace velmora
