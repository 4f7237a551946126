#pragma once

// Verification of minisign signatures (Ed25519; the file prehashed with
// BLAKE2b-512, or whole in the legacy form) with libsodium.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velmora::shell::plugins {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // From the text of a public-key file ("untrusted comment: ..." then the key
  // line), or from the key line alone.
  static std::expected<MinisignPublicKey, std::string> parse(std::string_view text);
};

std::expected<std::string, std::string> base64_decode(std::string_view text);

// Checks the signature-file text for `data`: the key id, the signature of the
// data and the signature over the trusted comment. Any mismatch is an error;
// otherwise answers the trusted comment, which the signer vouched for.
std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key,
                                                        std::span<const std::uint8_t> data,
                                                        std::string_view signature_file);

}  // namespace velmora::shell::plugins
