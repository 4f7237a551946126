#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/text_encoding.hpp"

namespace velmora::shell {
namespace {

TEST(BoundedText, WholeUpToTheBoundThenCutBetweenCharactersWithTheCountLeftOut) {
  // With a bound of 8 bytes; an ill-formed byte counts as the three of U+FFFD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"abcdefgh", "abcdefgh"},
      {"abcdefghi", "abcdefgh… [1 octets non écrits]"},
      {"abcdefgé", "abcdefg… [2 octets non écrits]"},  // cut inside "é"
      {"abcde😀x", "abcde… [5 octets non écrits]"},     // inside a four-byte character
      {"ab\xFF"
       "cd",
       "ab\uFFFDcd"},                                   // replaced, and within the bound
      {"abcde\xFF", "abcde\uFFFD"},                     // six bytes, eight as text
      {"abcdef\xFF", "abcdef… [3 octets non écrits]"},  // seven bytes, nine as text
      {"abcdefg\xFF"
       "h",
       "abcdefg… [4 octets non écrits]"},  // ill-formed byte at the cut: nothing after it is taken
      {"abc\xE2\x82", "abc\uFFFD"},        // a sequence cut short at the end
  };
  for (const auto& [text, written] : cases) {
    EXPECT_EQ(bounded_text({text}, 8), written) << text;
    EXPECT_TRUE(is_utf8(bounded_text({text}, 8))) << text;
  }
  // Parts run on as one text; once one is cut, the later ones are only counted.
  EXPECT_EQ(bounded_text({"ab", "cd\xFF", "efgh"}, 8), "abcd\uFFFDe… [3 octets non écrits]");
  EXPECT_EQ(bounded_text({"abcdefghij", "x"}, 8), "abcdefgh… [3 octets non écrits]");
  EXPECT_EQ(bounded_text({"abcdefg", "é", "h"}, 8), "abcdefg… [3 octets non écrits]");
  EXPECT_EQ(bounded_text({"abcdefgh", ""}, 8), "abcdefgh");
}

TEST(BoundedText, TheDefaultBoundIsOneLine) {
  EXPECT_EQ(bounded_text({std::string(kLineBound, 'x')}), std::string(kLineBound, 'x'));
  EXPECT_EQ(bounded_text({"[x] ", std::string(kLineBound, 'x')}),
            "[x] " + std::string(kLineBound - 4, 'x') + "… [4 octets non écrits]");
  // Four mebibytes of ill-formed bytes: the count is of the text written in their place.
  EXPECT_EQ(bounded_text({std::string(4 << 20, '\xFF')}), [] {
    std::string start;
    while (start.size() + 3 <= kLineBound) start += "\uFFFD";
    return start + "… [" + std::to_string(3 * (4 << 20) - start.size()) + " octets non écrits]";
  }());
}

}  // namespace
}  // namespace velmora::shell
