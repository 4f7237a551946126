#pragma once

// Whole-file reads and writes of the program's small text files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace velmora {

// The file's whole content, which must be UTF-8. Nothing when the file's
// attributes cannot be obtained (most often: it does not exist). A file that
// cannot be read, or that is not UTF-8, is an Internal error.
Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path);

// Replaces the file's whole content in one step: the text goes to a fresh file
// in the same folder, is flushed to disk and renamed over the old one, so a
// concurrent reader or a crash sees the old content or the new, never a part.
Result<void> replace_file(const std::filesystem::path& path, std::string_view content);

}  // namespace velmora
