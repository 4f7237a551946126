#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dashboard.hpp"
#include "shell/text_encoding.hpp"

using namespace velmora;

TEST(TextEncoding, OneReplacementPerMaximalIllFormedSubpart) {
  // Cases of the Unicode Standard's discussion of U+FFFD substitution.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain é €  😀", "plain é €  😀"},
      {"a\xFF"
       "b",
       "a\uFFFDb"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong lead, stray continuation
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},            // E0 needs A0..BF next
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xE2\x82", "\uFFFD"},                            // truncated at the end: one
      {"\xE2\x82"
       "A",
       "\uFFFDA"},  // truncated before ASCII: one
      {"\xF0\x9F\x98"
       "\xF0\x9F\x98\x80",
       "\uFFFD😀"},  // truncated, then whole
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},  // the Standard's table 3-8 example
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(shell::decode_utf8_lossy(bytes), text);
}

TEST(Dashboard, StatusTexts) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}
