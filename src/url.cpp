#include "url.hpp"

#include <glib.h>

namespace velmora {

namespace {

constexpr auto kFlags = G_URI_FLAGS_ENCODED;

std::string take_message(GError* error) {
  std::string message = error != nullptr && error->message != nullptr ? error->message : "";
  if (error != nullptr) g_error_free(error);
  return message;
}

std::string take_string(char* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

}  // namespace

std::expected<Url, std::string> Url::parse(std::string_view text) {
  const std::string owned(text);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(owned.c_str(), kFlags, &error);
  if (uri == nullptr) return std::unexpected(take_message(error));
  Url url(std::shared_ptr<GUri>(uri, g_uri_unref));
  if (const auto host = url.host()) {
    GUri* reread = g_uri_parse(url.to_string().c_str(), kFlags, nullptr);
    const bool same = reread != nullptr && g_strcmp0(host->c_str(), g_uri_get_host(reread)) == 0;
    if (reread != nullptr) g_uri_unref(reread);
    if (!same) return std::unexpected("hôte invalide: " + *host);
  }
  return url;
}

std::expected<Url, std::string> Url::join(std::string_view path) const {
  if (g_uri_get_host(uri_.get()) == nullptr)
    return std::unexpected("l'adresse " + to_string() + " n'a pas d'hôte et ne peut pas recevoir de chemin");
  // Characters a URL cannot carry as they are (blanks, quotes, non-ASCII...) are
  // percent-encoded; reserved characters and existing escapes pass unchanged.
  const std::string owned(path);
  const std::string escaped = take_string(g_uri_escape_string(owned.c_str(), "!$&'()*+,;=:@/?#[]%", FALSE));
  GError* error = nullptr;
  GUri* joined = g_uri_parse_relative(uri_.get(), escaped.c_str(), kFlags, &error);
  if (joined == nullptr) return std::unexpected(take_message(error));
  return Url(std::shared_ptr<GUri>(joined, g_uri_unref));
}

Url Url::with_endpoint(std::string_view scheme, int port, std::string_view path) const {
  const std::string owned_scheme(scheme);
  const std::string owned_path(path);
  GUri* uri =
      g_uri_build(kFlags, owned_scheme.c_str(), g_uri_get_userinfo(uri_.get()), g_uri_get_host(uri_.get()),
                  port, owned_path.c_str(), nullptr, g_uri_get_fragment(uri_.get()));
  return Url(std::shared_ptr<GUri>(uri, g_uri_unref));
}

std::string Url::to_string() const { return take_string(g_uri_to_string(uri_.get())); }

std::string Url::to_string_without_user_info() const {
  return take_string(g_uri_to_string_partial(uri_.get(), G_URI_HIDE_USERINFO));
}

std::string Url::scheme() const { return g_uri_get_scheme(uri_.get()); }

std::optional<std::string> Url::host() const {
  const char* host = g_uri_get_host(uri_.get());
  if (host == nullptr) return std::nullopt;
  return std::string(host);
}

int Url::port() const { return g_uri_get_port(uri_.get()); }

std::string Url::path() const { return g_uri_get_path(uri_.get()); }

std::string percent_encode(std::string_view text, std::string_view marks, bool space_as_plus) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      (c != 0 && marks.find(ch) != std::string_view::npos);
    if (kept) {
      out += ch;
    } else if (space_as_plus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace velmora
