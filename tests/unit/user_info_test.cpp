/*
 * Tests parse_user_info and serialize_user_info on the JSON text of one user record. The parser
 * requires a text userId, keeps username, firstName, lastName and type as optional texts, and
 * gathers every other key into other_keys. The written form puts the known fields first, with null
 * for absent ones, then the other keys in byte order. Every parse failure comes back as a Network
 * AppError with a non-empty text, and the structure and group id lookups read only from the other
 * keys.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "models.hpp"

using velmora::parse_user_info;
using velmora::serialize_user_info;

namespace {

// Wraps inner in levels arrays, so nested(3) gives "[[[1]]]".
std::string nested(int levels, const std::string& inner = "1") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

}  // namespace

TEST(UserInfo, OnlyUserIdGivesNullsAndNoOtherKeys) {
  const auto user = parse_user_info(R"( {"userId":"u1"} )");
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_EQ(serialize_user_info(*user),
            R"({"userId":"u1","username":null,"firstName":null,"lastName":null,"type":null})");
  EXPECT_TRUE(user->other_keys.is_object());
}

// Byte order puts "Alpha" (0x41) before "_links" (0x5F), then the lowercase keys, then "é" (0xC3).
// The second "zeta" replaces the first, and the nested object is sorted with its last "b" kept.
TEST(UserInfo, OtherKeysInByteOrderLastRepeatWinsNestedToo) {
  const auto user = parse_user_info(
      R"({"zeta":1,"userId":"u","firstName":null,"Alpha":{"b":1,"a":2,"b":3},"_links":[3,1],"zeta":-0,)"
      R"("big":18446744073709551615,"neg":-9223372036854775808,"f":1.5,"é":"\u00e9"})");
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_FALSE(user->first_name);
  EXPECT_EQ(serialize_user_info(*user),
            R"({"userId":"u","username":null,"firstName":null,"lastName":null,"type":null,)"
            R"("Alpha":{"a":2,"b":3},"_links":[3,1],"big":18446744073709551615,"f":1.5,)"
            R"("neg":-9223372036854775808,"zeta":-0.0,"é":"é"})");
  // The stored -0 reads back as a float, which is why the written form shows -0.0.
  EXPECT_TRUE(nlohmann::json::parse(user->other_keys.member("zeta").value_or("")).is_number_float());
}

// A repeated known field fails, unlike other keys, where the last repeat wins.
TEST(UserInfo, UnreadableAnswers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty"},
      {"  ", "blank"},
      {R"({})", "no userId"},
      {R"({"userId":null})", "userId null"},
      {R"({"userId":7})", "userId number"},
      {R"({"userId":"u","type":["a"]})", "type array"},
      {R"({"userId":"u","username":1})", "username number"},
      {R"({"userId":"u","userId":"v"})", "userId twice"},
      {R"({"userId":"u","type":null,"type":"x"})", "known optional twice"},
      {R"([{"userId":"u"}])", "array holding the object"},
      {R"("u")", "a text"},
      {"\xEF\xBB\xBF{\"userId\":\"u\"}", "byte-order mark"},
      {R"({"userId":"u"} {})", "second value"},
      {R"({"userId":"u"}x)", "trailing character"},
      {std::string("{\"userId\":\"u\"}\0", 15), "trailing NUL"},
      {"{\"userId\":\"u\xFF\"}", "ill-formed UTF-8 in a known text"},
      {"{\"userId\":\"u\",\"x\":\"\xC0\xAF\"}", "overlong UTF-8 in another key"},
      {"{\"userId\":\"u\",\"x\":\"\xED\xA0\x80\"}", "encoded surrogate"},
      {R"({"userId":"u","x":1e999})", "number out of range"},
      {R"({"userId":"u",})", "trailing comma"},
      {R"({"userId":"u","x":01})", "leading zero"},
      {R"({'userId':"u"})", "single quotes"},
      {"{\"userId\":\"a\tb\"}", "raw control character"},
  };
  // The if keeps error() from being read when a case wrongly parses, so that case reports only the
  // first failed expectation.
  for (const auto& [text, why] : cases) {
    const auto user = parse_user_info(text);
    EXPECT_FALSE(user) << why;
    if (!user) {
      EXPECT_TRUE(user.error().is<velmora::AppError::Network>()) << why;
      EXPECT_FALSE(user.error().get<velmora::AppError::Network>()->text.empty()) << why;
    }
  }
}

TEST(UserInfo, MessagesNameTheRecordAndTheField) {
  const auto message = [](const std::string& text) {
    return parse_user_info(text).error().get<velmora::AppError::Network>()->text;
  };
  // An array given where the record's object belongs names the record type in the message.
  EXPECT_NE(message(R"([])").find("struct UserInfo"), std::string::npos);
  EXPECT_NE(message(R"({"userId":"u","userId":"v"})").find("duplicate field `userId`"), std::string::npos);
  EXPECT_NE(message("{\n\"type\":\"x\"}").find("missing field `userId` at line 2"), std::string::npos);
}

TEST(UserInfo, NestingLimitCountsTheRecordObject) {
  // The record's object is level 1, so 126 arrays inside it reach 127 levels.
  EXPECT_TRUE(parse_user_info(R"({"userId":"u","deep":)" + nested(126) + "}"));
  EXPECT_FALSE(parse_user_info(R"({"userId":"u","deep":)" + nested(127) + "}"));
}

// The structure id checks structureIds, then structures. The group id checks classId, then
// groupsIds, then groupIds. A text is taken as it stands, even when empty, and an array gives its
// first element only when that element is text. An empty array, null, or a non-text first element
// moves on to the next key.
TEST(UserInfo, IdLookups) {
  struct Case {
    std::string others;
    std::optional<std::string> structure;
    std::optional<std::string> group;
  };
  const std::vector<Case> cases = {
      {R"("structures":["s1","s2"])", "s1", std::nullopt},
      {R"("structureIds":[],"structures":"s")", "s", std::nullopt},
      {R"("structureIds":[5],"structures":null)", std::nullopt, std::nullopt},
      {R"("structureIds":"","structures":"s")", "", std::nullopt},
      {R"("structureIds":{"a":"b"},"structures":[["x"]])", std::nullopt, std::nullopt},
      {R"("classId":"","groupsIds":["g"],"groupIds":"h")", std::nullopt, ""},
      {R"("groupIds":"h")", std::nullopt, "h"},
      {R"("classId":null,"groupsIds":[true,"g"],"groupIds":["h","i"])", std::nullopt, "h"},
  };
  for (const auto& c : cases) {
    const auto user = parse_user_info(R"({"userId":"u",)" + c.others + "}");
    ASSERT_TRUE(user) << c.others;
    EXPECT_EQ(user->structure_id(), c.structure) << c.others;
    EXPECT_EQ(user->group_id(), c.group) << c.others;
  }
}

// Parsing the written form must give an equal record and the same text, including escaped quotes
// and nulls inside other keys.
TEST(UserInfo, WrittenFormReadsBackEqual) {
  const auto user = parse_user_info(
      R"({"type":"ELEVE","lastName":"Martin","firstName":"Zoé","username":"zoe.m","userId":"42",)"
      R"("structureIds":["s"],"apps":[{"name":"a\"b","n":null}]})");
  ASSERT_TRUE(user);
  const auto again = parse_user_info(serialize_user_info(*user));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *user);
  EXPECT_EQ(serialize_user_info(*again), serialize_user_info(*user));
}
