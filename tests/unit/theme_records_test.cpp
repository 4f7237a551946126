#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models.hpp"

using namespace velmora;

TEST(ThemeRecords, ReadableBodies) {
  EXPECT_EQ(parse_skin_response(R"( {"skin":"ent-bleu","other":[1,{"x":null}]} )")->skin, "ent-bleu");
  EXPECT_EQ(parse_skin_response(R"(["s"])")->skin, "s");
  EXPECT_FALSE(parse_skin_response(R"({"skin":null})")->skin);
  EXPECT_FALSE(parse_skin_response(R"({})")->skin);

  const std::vector<std::pair<std::string, std::string>> themes = {
      {R"({"headerColor":"#111","primaryColor":"red","skin":"other"})",
       R"({"skin":"other","headerColor":"#111","siderColor":null,"primaryColor":"red","secondaryColor":null})"},
      {R"(["s",null,"#2","#3",null])",
       R"({"skin":"s","headerColor":null,"siderColor":"#2","primaryColor":"#3","secondaryColor":null})"},
      {"{}",
       R"({"skin":null,"headerColor":null,"siderColor":null,"primaryColor":null,"secondaryColor":null})"},
  };
  for (const auto& [text, written] : themes) {
    const auto theme = parse_pelmo_theme(text);
    ASSERT_TRUE(theme) << text;
    EXPECT_EQ(serialize_pelmo_theme(*theme), written);
  }
}

TEST(ThemeRecords, UnreadableBodies) {
  const std::vector<std::string> skins = {
      R"({"skin":1})",   R"({"skin":"a","skin":"b"})", R"([])", R"(["a","b"])", R"("a")", "<html></html>",
      R"({"skin":"a"},)"};
  for (const auto& text : skins) EXPECT_FALSE(parse_skin_response(text)) << text;
  const std::vector<std::string> themes = {R"({"primaryColor":12})", R"(["s",null,null,null])",
                                           R"(["s",null,null,null,null,null])", R"(null)",
                                           R"({"headerColor":"a","headerColor":"a"})"};
  for (const auto& text : themes) EXPECT_FALSE(parse_pelmo_theme(text)) << text;
  EXPECT_NE(parse_pelmo_theme("[]").error().message().find("struct PelmoTheme"), std::string::npos);
  EXPECT_NE(parse_skin_response("1").error().message().find("struct SkinResponse"), std::string::npos);
}
