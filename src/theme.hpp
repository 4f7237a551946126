#pragma once

// A platform's skin and its colours, for any server address, signed in or not.

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "models.hpp"
#include "pelmo_client.hpp"

namespace velmora {

// GET "/skin": the skin name (non-empty), or none when the answer has no usable
// one. Fails only when the path cannot be joined or the request cannot be sent.
Result<std::optional<std::string>> fetch_skin(const PelmoClient& client);
// GET "/assets/themes/<skin>/dashboard.json": the file's theme, all fields absent
// when the answer is not a 2xx readable theme. Fails as fetch_skin does.
Result<PelmoTheme> fetch_skin_theme(const PelmoClient& client, std::string_view skin);
// The skin name of "/skin" with the colours of its file; never fails.
PelmoTheme fetch_theme(const PelmoClient& client);

// The body of the command get_pelmo_theme: a fresh client of its own (no session
// cookies travel to another address); never fails.
PelmoTheme get_pelmo_theme(std::string_view server_url);

}  // namespace velmora
