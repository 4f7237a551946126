#include "opener.hpp"

#include "gtk/open_link.hpp"
#include "shell/permissions.hpp"

namespace velmora::shell::plugins {

bool Opener::allows(std::string_view url) const { return url_allowed(rules_, url); }

ShellResult Opener::open_url(const std::string& url) const {
  if (!allows(url)) return std::unexpected("opener.open_url: address not allowed: " + url);
  if (auto opened = gtk::open_with_default_handler(url); !opened) {
    return std::unexpected("opener.open_url: " + opened.error());
  }
  return {};
}

ShellResult OpenerPlugin::setup(PluginHost& host) {
  opener_ = std::make_shared<Opener>(host.context().permissions.opener);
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
