#include <gtest/gtest.h>

#include "app_context.hpp"
#include "plugins/minisign.hpp"
#include "plugins/semver.hpp"

namespace {

// The updater reads its key and compares versions from the program's own settings:
// a damaged key would refuse every update.
TEST(UpdateSettings, TheProgramsKeyIsAMinisignPublicKey) {
  auto context = velmora::application_context(velmora::shell::AssetTable{});
  auto pubkey = context.config.plugins["updater"]["pubkey"].get<std::string>();
  EXPECT_EQ(pubkey.size(), 152u);
  auto file = velmora::shell::plugins::base64_decode(pubkey);
  ASSERT_TRUE(file);
  EXPECT_TRUE(velmora::shell::plugins::MinisignPublicKey::parse(*file));
  EXPECT_EQ(velmora::shell::plugins::to_string(context.package.version), "0.1.2");
}

}  // namespace
