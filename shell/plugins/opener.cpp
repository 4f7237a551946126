#include "opener.hpp"

#include <algorithm>

#include <gio/gio.h>

namespace velmora::shell::plugins {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match: on a mismatch, let the last "*" swallow one more character.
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

Opener::Opener(std::vector<std::string> allow) : allow_(std::move(allow)) {}

bool Opener::allows(std::string_view url) const {
  return std::ranges::any_of(allow_, [&](const std::string& pattern) { return glob_match(pattern, url); });
}

ShellResult Opener::open_url(const std::string& url) const {
  if (!allows(url)) return std::unexpected("opener.open_url: address not allowed: " + url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "no handler";
    g_clear_error(&error);
    return std::unexpected("opener.open_url: " + message);
  }
  return {};
}

ShellResult OpenerPlugin::setup(PluginHost& host) {
  std::vector<std::string> allow;
  for (const auto& rule : host.context().permissions.opener.allow) allow.push_back(rule.url);
  opener_ = std::make_shared<Opener>(std::move(allow));
  host.provide_opener([opener = opener_](const std::string& url) { return opener->open_url(url); });
  return {};
}

bool OpenerPlugin::handle(std::string_view operation, Invocation& call) {
  if (operation != "open_url") return false;
  auto url = arg<std::string>(call, "url");
  auto opened = url ? opener_->open_url(*url) : std::unexpected(url.error());
  if (opened) {
    call.responder->resolve("null");
  } else {
    call.responder->reject_text(opened.error());
  }
  return true;
}

}  // namespace velmora::shell::plugins
