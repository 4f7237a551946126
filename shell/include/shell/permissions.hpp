#pragma once

// Checks of the page permissions; pure functions, safe from any thread.

#include <string_view>

#include "shell/context.hpp"

namespace velmora::shell {

// Who is calling: the label of the calling window and whether the caller is
// the app's own page (top frame, app origin).
struct Caller {
  std::string_view window_label;
  bool own_page = false;
};

// "*" matches any run of characters (including none); everything else literally.
bool glob_match(std::string_view pattern, std::string_view text);

// A platform operation "module.operation" is allowed when it is granted, not denied,
// a window pattern of its grant matches the caller's label, and the caller is the
// app's own page (when the grant asks for it).
bool operation_allowed(const PagePermissions& permissions, std::string_view operation, const Caller& caller);

// An address the opener may open: it matches an allow rule and no deny rule.
bool url_allowed(const UrlScope& scope, std::string_view url);

// The shell's refusal text for an operation that the permissions do not allow.
std::string operation_refused(std::string_view operation, std::string_view window_label);

}  // namespace velmora::shell
