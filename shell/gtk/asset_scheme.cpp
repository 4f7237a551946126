#include "asset_scheme.hpp"

#include "shell/assets.hpp"

namespace velmora::shell::gtk {

namespace {

void finish(WebKitURISchemeRequest* request, int status, std::string_view mime, std::string body) {
  auto size = static_cast<gint64>(body.size());
  GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), body.size()), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", std::string(mime).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& table = *static_cast<const AssetTable*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = is_app_url(uri) && path ? find_asset(table, path) : nullptr;
  if (!asset) return finish(request, 404, "text/plain", "not found");
  auto content = decompress_asset(*asset);
  if (!content) return finish(request, 500, "text/plain", content.error());
  finish(request, 200, mime_type_for(asset->path), std::move(*content));
}

}  // namespace

std::string app_url(std::string_view page) {
  std::string url = kAppOrigin;
  if (!page.starts_with('/')) url += '/';
  return url.append(page);
}

bool is_app_url(std::string_view url) {
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* host = g_uri_get_host(uri);
  bool own = g_strcmp0(g_uri_get_scheme(uri), kAppScheme) == 0 && g_strcmp0(host, "localhost") == 0 &&
             g_uri_get_port(uri) == -1 && g_uri_get_userinfo(uri) == nullptr;
  g_uri_unref(uri);
  return own;
}

void register_asset_scheme(WebKitWebContext* context, const AssetTable& table) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve, const_cast<AssetTable*>(&table),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace velmora::shell::gtk
