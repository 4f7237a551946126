#pragma once

// Whole-file reads and writes of the program's small text files.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace velmora {

// The largest file read_text_file reads.
inline constexpr std::size_t kMaxTextFileSize = 1024 * 1024;

// The file's whole content, which must be UTF-8. Nothing when the file's
// attributes cannot be obtained (most often: it does not exist). Anything but a
// regular file (a FIFO, a device, a link to one), or a file larger than
// kMaxTextFileSize, is a Config error, found without waiting on it. A file that
// cannot be read, or that is not UTF-8, is an Internal error.
Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path);

// What replace_file does with the content it replaces.
enum class OldContent { drop, keep_aside };

// Replaces the file's whole content in one step: the text goes to a fresh file
// in the same folder, is flushed to disk and renamed over the old one, so a
// concurrent reader or a crash sees the old content or the new, never a part.
// A symbolic link to a regular file stays: its target is replaced. An existing
// regular file's permissions are kept. keep_aside renames what is replaced to
// its name plus ".bak" first (an older one of that name is replaced).
Result<void> replace_file(const std::filesystem::path& path, std::string_view content,
                          OldContent old = OldContent::drop);

}  // namespace velmora
