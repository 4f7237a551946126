// The URL helpers: the server address and its join rule, the chat WebSocket
// address, a call's browser address, and the form and percent encodings.
// Input: the server address, a newline, then the other text (path, room id, value).

#include "calls.hpp"
#include "chat_ws.hpp"
#include "fuzz_support.hpp"
#include "pelmo_client.hpp"
#include "url.hpp"

using namespace velmora;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case digits are never written
}

// Decodes %XX escapes (upper-case); anything else must be one of the allowed bytes.
std::optional<std::string> percent_decode(std::string_view text, std::string_view allowed,
                                          bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (plus_is_space && c == '+') {
      out += ' ';
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               allowed.find(c) != std::string_view::npos) {
      out += c;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

void check_url(std::string_view server, std::string_view path) {
  const auto url = Url::parse(server);
  if (!url) return;
  // Printing a parsed address and parsing it again changes nothing. Not checked:
  // addresses without a host (a path starting with "//" then prints as a host; the
  // client only sends addresses with one).
  const std::string printed = url->to_string();
  if (url->host()) {
    const auto reparsed = Url::parse(printed);
    FUZZ_CHECK(reparsed.has_value() && reparsed->to_string() == printed);
  }

  // A request path never leaves the server: scheme, host and port stay.
  if (path.starts_with('/') && !path.starts_with("//")) {
    if (const auto joined = url->join(path)) {
      FUZZ_CHECK(joined->scheme() == url->scheme());
      FUZZ_CHECK(joined->host() == url->host());
      FUZZ_CHECK(joined->port() == url->port());
    }
  }

  // The chat socket is on the same host, at "/chat/ws".
  if (const auto ws = chat_ws_url(std::string(server))) {
    const auto parsed = Url::parse(*ws);
    FUZZ_CHECK(parsed.has_value());
    FUZZ_CHECK(parsed->scheme() == "ws" || parsed->scheme() == "wss");
    FUZZ_CHECK(parsed->host() == url->host());
    FUZZ_CHECK(parsed->path() == "/chat/ws");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::size_t newline = text.find('\n');
  const std::string_view server = text.substr(0, newline);
  const std::string_view other =
      newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);

  check_url(server, other);

  // Percent-encoding leaves only unreserved characters and escapes, and decodes back.
  const std::string encoded = url_encode(other);
  FUZZ_CHECK(percent_decode(encoded, "-._~", false) == std::string(other));

  // A room id cannot leave the call's query parameter.
  const std::string call = build_call_url(server, other);
  std::string_view base = server;
  while (base.ends_with('/')) base.remove_suffix(1);
  FUZZ_CHECK(call == std::string(base) + "/chat?call=" + encoded);

  // The sign-in form: names and values decode back, '&' and '=' only between them.
  const std::string form = form_urlencode({{std::string(server), std::string(other)}});
  const std::size_t equals = form.find('=');
  FUZZ_CHECK(equals != std::string::npos && form.find_first_of("&=", equals + 1) == std::string::npos);
  FUZZ_CHECK(percent_decode(std::string_view(form).substr(0, equals), "*-._", true) == std::string(server));
  FUZZ_CHECK(percent_decode(std::string_view(form).substr(equals + 1), "*-._", true) == std::string(other));
  return 0;
}
