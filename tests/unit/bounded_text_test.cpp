#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../support/credential_pieces.hpp"
#include "../support/scoped_proxy_environment.hpp"
#include "shell/text_encoding.hpp"

namespace velmora::shell {
namespace {

// With a bound of 40 bytes, a cut text keeps at most 13 before a count of two digits
// ("… [31 octets non écrits]" is 27 bytes); an ill-formed byte counts as the three of U+FFFD.
TEST(BoundedText, WholeUpToTheBoundElseCutBetweenCharactersWithTheCountWithinTheBound) {
  const std::string tail(30, '-');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {std::string(40, 'x'), std::string(40, 'x')},
      {"abcdefghijklmn" + tail, "abcdefghijklm… [31 octets non écrits]"},
      {"abcdefghijklé" + tail, "abcdefghijkl… [32 octets non écrits]"},  // cut inside "é"
      {"abcdefghijk😀" + tail, "abcdefghijk… [34 octets non écrits]"},    // inside a four-byte character
      {"ab\xFF"
       "cd",
       "ab\uFFFDcd"},                                                    // replaced, and within the bound
      {std::string(37, 'x') + "\xFF", std::string(37, 'x') + "\uFFFD"},  // 38 bytes, 40 as text
      {std::string(38, 'x') + "\xFF", std::string(13, 'x') + "… [28 octets non écrits]"},  // 41 as text
      {"abcdefghijkl\xFF"
       "h" +
           tail,
       "abcdefghijkl… [34 octets non écrits]"},  // ill-formed byte at the cut: nothing after it is taken
      {"abc\xE2\x82", "abc\uFFFD"},              // a sequence cut short at the end
      // A count one digit longer leaves one byte fewer of the text.
      {std::string(112, 'x'), std::string(13, 'x') + "… [99 octets non écrits]"},
      {std::string(113, 'x'), std::string(12, 'x') + "… [101 octets non écrits]"},
  };
  for (const auto& [text, written] : cases) {
    EXPECT_EQ(bounded_text({text}, 40), written) << text;
    EXPECT_TRUE(is_utf8(bounded_text({text}, 40))) << text;
    EXPECT_LE(bounded_text({text}, 40).size(), 40u) << text;
  }
  // Parts run on as one text; once one is cut, the later ones are only counted.
  EXPECT_EQ(bounded_text({"ab", "cd\xFF", "efghijklmnop", tail}, 40),
            "abcd\uFFFDefghij… [36 octets non écrits]");
  EXPECT_EQ(bounded_text({std::string(50, 'a'), "é"}, 40), std::string(13, 'a') + "… [39 octets non écrits]");
  EXPECT_EQ(bounded_text({std::string(12, 'a'), "é", "h", tail}, 40),
            std::string(12, 'a') + "… [33 octets non écrits]");
  EXPECT_EQ(bounded_text({std::string(40, 'a'), ""}, 40), std::string(40, 'a'));
  // A bound too small for the count: the count alone.
  EXPECT_EQ(bounded_text({"abcdefghij"}, 8), "… [10 octets non écrits]");
}

TEST(BoundedText, ALineToWriteHoldsItsLineFeedWithinTheBound) {
  EXPECT_EQ(line_to_write({std::string(kLineBound - 1, 'x')}), std::string(kLineBound - 1, 'x') + "\n");
  const std::string cut = line_to_write({"[x] ", std::string(kLineBound, 'x')});
  EXPECT_EQ(cut, "[x] " + std::string(kLineBound - 32, 'x') + "… [32 octets non écrits]\n");
  EXPECT_EQ(cut.size(), kLineBound);
  // Four mebibytes of ill-formed bytes: the count is of the text written in their place, and
  // 21,834 U+FFFD with a count of eight digits and the line feed fill the line.
  std::string replaced;
  for (int i = 0; i < 21'834; ++i) replaced += "\uFFFD";
  const std::string replacements = line_to_write({std::string(4 << 20, '\xFF')});
  EXPECT_EQ(replacements, replaced + "… [12517410 octets non écrits]\n");
  EXPECT_EQ(replacements.size(), kLineBound);
}

// What is written is cleared once joined and cut: a piece split between two parts is found, a
// piece kept whole before the cut goes, and only fewer than 4 bytes of one can end the start.
TEST(BoundedText, NoPieceOfAProxysCredentialsAcrossAJoinOrTheCut) {
  const std::vector<std::string> secrets = {"Vq7Xorn", "Om8r7Fz3l4se"};
  const testing::ScopedProxyEnvironment environment(
      std::map<std::string, std::string>{{"http_proxy", "http://Vq7Xorn:Om8r7Fz3l4se@127.0.0.1:3128"}});
  const std::string tail(30, '-');
  EXPECT_EQ(bounded_text({"x Vq", "7X y"}, 40), "x … y");
  EXPECT_EQ(bounded_text({std::string(9, '.') + "Om8r7Fz3l4se" + tail}, 40),
            std::string(9, '.') + "…… [38 octets non écrits]");
  EXPECT_EQ(bounded_text({std::string(10, '.') + "Om8r7Fz3l4se" + tail}, 40),
            std::string(10, '.') + "Om8… [39 octets non écrits]");
  // The password at every distance from the cut, split at every byte between two parts.
  const std::string password = "Om8r7Fz3l4se";
  for (std::size_t before = 0; before <= 40; ++before) {
    for (std::size_t split = 0; split <= password.size(); ++split) {
      const std::string text = bounded_text(
          {std::string(before, '.') + password.substr(0, split), password.substr(split) + tail}, 40);
      EXPECT_LE(text.size(), 40u) << before << " " << split;
      EXPECT_EQ(testing::credential_pieces_in(text, secrets), std::vector<std::string>())
          << before << " " << split;
    }
  }
}

}  // namespace
}  // namespace velmora::shell
