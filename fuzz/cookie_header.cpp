// The Cookie header: a stored header text put back into a client's cookie store
// (restore_cookies), and the header the store gives back (cookie_header).

#include <array>

#include "fuzz_support.hpp"
#include "pelmo_client.hpp"

using namespace velmora;

namespace {

// The first byte of the input picks the client's server address.
constexpr std::array<const char*, 4> kServers = {
    "http://127.0.0.1:8003",
    "https://ent.example.fr/portail/accueil",
    "http://[::1]:8080/",
    "https://Ent.Example.FR",
};

std::optional<std::string> header_after_restore(const char* server, std::string_view cookie_text) {
  const auto client = PelmoClient::create(server);
  FUZZ_CHECK(client.has_value());
  client->restore_cookies(cookie_text);
  return client->cookie_header();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char* server = kServers[data[0] % kServers.size()];
  const auto header = header_after_restore(server, fuzz::as_text(data + 1, size - 1));
  if (!header) return 0;
  // The header goes on the wire (HTTP and the chat WebSocket) as it is.
  FUZZ_CHECK(!header->empty());
  for (const unsigned char c : *header) FUZZ_CHECK(c == '\t' || (c >= 0x20 && c < 0x7F));
  // A header stored at sign-in and restored at the next start gives the same header.
  FUZZ_CHECK(header_after_restore(server, *header) == header);
  return 0;
}
