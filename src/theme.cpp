#include "theme.hpp"

#include <utility>

namespace velmora {

Result<std::optional<std::string>> fetch_skin(const PelmoClient& client) {
  const auto response = client.send(PlatformRequest::get("/skin"), ReadBody::OnSuccess);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299) return std::nullopt;
  auto skin = parse_skin_response(response->body);
  if (!skin || !skin->skin || skin->skin->empty()) return std::nullopt;
  return std::move(skin->skin);
}

Result<PelmoTheme> fetch_skin_theme(const PelmoClient& client, std::string_view skin) {
  const std::string path = "/assets/themes/" + std::string(skin) + "/dashboard.json";
  const auto response = client.send(PlatformRequest::get(path), ReadBody::OnSuccess);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299) return PelmoTheme{};
  return parse_pelmo_theme(response->body).value_or(PelmoTheme{});
}

PelmoTheme fetch_theme(const PelmoClient& client) {
  const auto skin = fetch_skin(client);
  if (!skin || !*skin) return {};
  // The name of "/skin" wins over whatever the file says it is.
  PelmoTheme theme = fetch_skin_theme(client, **skin).value_or(PelmoTheme{});
  theme.skin = **skin;
  return theme;
}

PelmoTheme get_pelmo_theme(std::string_view server_url) {
  const auto client = PelmoClient::create(server_url);
  if (!client) return {};
  return fetch_theme(*client);
}

}  // namespace velmora
