#include "shell/permissions.hpp"

#include <algorithm>

namespace velmora::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with backtracking to the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool operation_allowed(const PagePermissions& permissions, std::string_view operation, const Caller& caller) {
  if (std::ranges::find(permissions.denied, operation) != permissions.denied.end()) return false;
  auto grant = permissions.allowed.find(operation);
  if (grant == permissions.allowed.end()) return false;
  if (grant->second.own_page_only && !caller.own_page) return false;
  return std::ranges::any_of(grant->second.windows, [&](const std::string& pattern) {
    return glob_match(pattern, caller.window_label);
  });
}

bool url_allowed(const UrlScope& scope, std::string_view url) {
  auto matches = [&](const UrlRule& rule) { return glob_match(rule.url, url); };
  return std::ranges::any_of(scope.allow, matches) && std::ranges::none_of(scope.deny, matches);
}

std::string operation_refused(std::string_view operation, std::string_view window_label) {
  return std::string(operation) + " not allowed on window " + std::string(window_label);
}

}  // namespace velmora::shell
