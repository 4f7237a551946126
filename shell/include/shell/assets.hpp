#pragma once

// Lookup and decompression of the embedded assets.

#include <expected>
#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace velmora::shell {

// The asset stored under exactly this path, or nullptr.
const Asset* find_asset(const AssetTable& table, std::string_view path);

// The file's original bytes, or the decoder's message.
std::expected<std::string, std::string> decompress_asset(const Asset& asset);

// The MIME type served for a path, from its extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace velmora::shell
