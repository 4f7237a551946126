#pragma once

// A parsed absolute URL (GLib GUri underneath) with the one join rule the
// platform client needs: a request path replaces the address's own path, query
// and fragment, keeping scheme, user information, host and port.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GUri GUri;

namespace velmora {

class Url {
 public:
  // Parses an absolute URL exactly as given; the error is the parser's message.
  // The parser decodes escapes in a host but prints the host back as it is, so a
  // host that would not read back the same ("a%2Fb" is "a/b") is refused.
  static std::expected<Url, std::string> parse(std::string_view text);

  // Resolves an absolute path ("/auth/login", may hold a query) against this
  // address. Fails for an address that has no host to put a path under (such
  // as a mail link); the error is the parser's message.
  std::expected<Url, std::string> join(std::string_view path) const;

  // The same user information, host and fragment under another scheme, port and
  // path (no query).
  Url with_endpoint(std::string_view scheme, int port, std::string_view path) const;

  std::string to_string() const;
  // The address for logs and messages: user information (a name, a password) is left out.
  std::string to_string_without_user_info() const;
  std::string scheme() const;
  std::optional<std::string> host() const;
  int port() const;  // -1 when the address names none
  std::string path() const;

 private:
  explicit Url(std::shared_ptr<GUri> uri) : uri_(std::move(uri)) {}
  std::shared_ptr<GUri> uri_;  // immutable once parsed, so copies may share it
};

// Percent-encodes every byte but the ASCII letters and digits and those of `marks`;
// with `space_as_plus` a blank becomes "+" (form encoding). Classified as ASCII
// bytes, never through the process locale.
std::string percent_encode(std::string_view text, std::string_view marks, bool space_as_plus = false);

}  // namespace velmora
