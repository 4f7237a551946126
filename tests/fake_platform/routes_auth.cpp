// Sign-in, sign-out and the user record.

#include "fake_platform.hpp"

namespace velmora::fake {

namespace {

std::optional<std::string> field(const Request& request, std::string_view name) {
  for (const auto& [key, value] : request.form())
    if (key == name) return value;
  return std::nullopt;
}

}  // namespace

void register_auth_routes(FakePlatform& platform) {
  platform.route("POST", "/auth/login", [&platform](const Request& request) {
    const auto content_type = request.header("Content-Type");
    if (!content_type || !content_type->starts_with("application/x-www-form-urlencoded"))
      return Response::text(400, "form expected");
    const auto email = field(request, "email");
    const auto password = field(request, "password");
    const auto account = email && password ? platform.find_account(*email, *password) : std::nullopt;
    if (!account) {
      // Like the platform: the sign-in page again, without a session cookie.
      return Response{200,
                      {{"Content-Type", "text/html; charset=utf-8"}},
                      "<html><body>Identifiant ou mot de passe incorrect</body></html>"};
    }
    return Response{
        302,
        {{"Location", "/"},
         {"Set-Cookie", "oneSessionId=" + platform.open_session(*account) + "; Path=/; HttpOnly"}},
        ""};
  });

  platform.route("GET", "/auth/logout", [&platform](const Request& request) {
    if (const auto session_id = request.cookie("oneSessionId")) platform.close_session(*session_id);
    return Response{302,
                    {{"Location", "/auth/login"},
                     {"Set-Cookie", "oneSessionId=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}},
                    ""};
  });

  platform.route("GET", "/auth/oauth2/userinfo", [&platform](const Request& request) {
    const auto account = platform.signed_in_account(request);
    if (!account) return Response::json(401, R"({"error":"unauthorized"})");
    return Response::json(200, account->user.dump());
  });
}

}  // namespace velmora::fake
