// Reading a command's arguments by key, with the shell's argument error.

#include <gtest/gtest.h>

#include "shell/command.hpp"

namespace velmora::shell {
namespace {

using nlohmann::json;

Invocation call(json args) { return Invocation{"login", std::move(args), nullptr, nullptr}; }

TEST(CommandArguments, ReadByKeyWithTheirJsonType) {
  auto c = call({{"serverUrl", "https://ent.example.org"},
                 {"remember", true},
                 {"count", -3},
                 {"interval", 120},
                 {"ratio", 0.5},
                 {"preferences", {{"poll_interval_secs", 30}}},
                 {"ignored", "x"}});
  EXPECT_EQ(arg<std::string>(c, "serverUrl"), "https://ent.example.org");
  EXPECT_EQ(arg<bool>(c, "remember"), true);
  EXPECT_EQ(arg<std::int64_t>(c, "count"), -3);
  EXPECT_EQ(arg<std::uint64_t>(c, "interval"), 120u);
  EXPECT_EQ(arg<double>(c, "ratio"), 0.5);
  EXPECT_EQ(arg<double>(c, "interval"), 120.0);
  EXPECT_EQ(arg<json>(c, "preferences"), json({{"poll_interval_secs", 30}}));
}

TEST(CommandArguments, MissingOrWrongTypeNamesTheKeyAndTheCommand) {
  auto c = call({{"serverUrl", 42}, {"email", nullptr}, {"count", -1}, {"big", 18446744073709551615ull}});
  const std::vector<std::pair<std::expected<std::string, std::string>, std::string>> strings = {
      {arg<std::string>(c, "password"), argument_error("login", "password", "missing")},
      {arg<std::string>(c, "serverUrl"), argument_error("login", "serverUrl", "expected a string")},
      {arg<std::string>(c, "email"), argument_error("login", "email", "expected a string")},
  };
  for (const auto& [result, error] : strings) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error);
  }
  EXPECT_EQ(arg<std::uint64_t>(c, "count").error(),
            argument_error("login", "count", "expected an unsigned integer"));
  EXPECT_EQ(arg<std::int64_t>(c, "big").error(), argument_error("login", "big", "expected an integer"));
  EXPECT_EQ(arg<bool>(c, "serverUrl").error(), argument_error("login", "serverUrl", "expected a boolean"));
  EXPECT_FALSE(arg<json>(c, "password"));
  EXPECT_TRUE(arg<json>(c, "email"));  // present, even as null

  auto not_an_object = call(json::array({"serverUrl"}));
  EXPECT_EQ(arg<std::string>(not_an_object, "serverUrl").error(),
            argument_error("login", "serverUrl", "missing"));
  EXPECT_EQ(argument_error("login", "password", "missing"),
            "invalid args `password` for command `login`: missing");
  EXPECT_EQ(not_found_error("Login"), "command Login not found");
}

}  // namespace
}  // namespace velmora::shell
