#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/text_encoding.hpp"
#include "text_file.hpp"

namespace velmora {
namespace {

TEST(Utf8, TellsWellFormedFromIllFormed) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain ascii\n", true},
      {"été 🎒 \xE2\x82\xAC", true},
      {std::string("nul \0 inside", 12), true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xED\x9F\xBF", true},       // U+D7FF
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xC3", false},  // cut short
      {"\xE2\x82", false},
      {"\x80", false},           // lone continuation
      {"\xC3\x28", false},       // bad continuation
      {"\xEF\xBB\xBF{}", true},  // a byte-order mark is UTF-8
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(shell::is_utf8(bytes), expected) << bytes;
}

}  // namespace
}  // namespace velmora
