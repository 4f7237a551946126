#include <gtest/gtest.h>

#include "plugins/semver.hpp"

namespace {

using velmora::shell::plugins::compare_semver;
using velmora::shell::plugins::parse_semver;
using velmora::shell::plugins::to_string;

TEST(SemVer, ParsesOnlyWellFormedVersions) {
  for (const char* good : {"0.1.2", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
                           "1.0.0+20130313", "1.0.0-beta+exp.sha.5114f85"}) {
    auto v = parse_semver(good);
    ASSERT_TRUE(v) << good;
    EXPECT_EQ(to_string(*v), good);
  }
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+",
                          "1.2.3-a..b", " 1.2.3", "1.2.-3", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(SemVer, Precedence) {
  // Each is lower than the next.
  const char* ordered[] = {"0.1.1",      "0.1.2-alpha",  "0.1.2-alpha.1", "0.1.2-alpha.beta",
                           "0.1.2-beta", "0.1.2-beta.2", "0.1.2-beta.11", "0.1.2-rc.1",
                           "0.1.2",      "0.1.10",       "0.2.0",         "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_TRUE(compare_semver(*parse_semver(ordered[i]), *parse_semver(ordered[i + 1])) < 0)
        << ordered[i] << " < " << ordered[i + 1];
  }
  EXPECT_TRUE(compare_semver(*parse_semver("0.1.2+build.1"), *parse_semver("0.1.2")) == 0);
}

}  // namespace
