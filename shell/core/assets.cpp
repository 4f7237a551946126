#include "shell/assets.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

namespace velmora::shell {

const Asset* find_asset(const AssetTable& table, std::string_view path) {
  auto it = std::ranges::lower_bound(table.assets, path, {}, &Asset::path);
  return it != table.assets.end() && it->path == path ? &*it : nullptr;
}

std::expected<std::string, std::string> decompress_asset(const Asset& asset) {
  std::string out(asset.size, '\0');
  std::size_t written = out.size();
  auto status = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &written,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS)
    return std::unexpected("brotli: cannot decode " + std::string(asset.path));
  if (written != asset.size) return std::unexpected("brotli: wrong size for " + std::string(asset.path));
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wav", "audio/wav"},
      {".txt", "text/plain"},
  }};
  for (auto [ext, type] : types) {
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace velmora::shell
