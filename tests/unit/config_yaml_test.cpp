/*
 * Tests the YAML form of the establishment configuration. parse_establishment_yaml turns text into
 * an EstablishmentConfig, or into a Config error carrying the key path and position.
 * format_establishment_yaml writes a fixed seven-line layout. The reading cases pin down which
 * spellings count as null, booleans or strings, how unknown keys and aliases are handled, and
 * which inputs are refused with which message. The writing cases check that an address stays plain
 * only when it reads back unchanged, that each written address parses back to itself, and that one
 * which could not is refused.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config_yaml.hpp"

namespace velmora {
namespace {

using namespace std::string_literals;

// Builds a config from an address. features default to chat, notifications and videoconference on,
// with matrix off.
EstablishmentConfig with_url(std::optional<std::string> url, FeatureFlags features = {}) {
  return EstablishmentConfig{ServerConfig{std::move(url)}, features};
}

TEST(EstablishmentYaml, ReadsWhatTheFileSays) {
  const FeatureFlags all_on{true, true, true, true};
  // The file below only turns matrix on, but the other three flags already default to true, so the
  // expected value equals all_on.
  const FeatureFlags matrix_only{true, true, true, true};
  // url given as ~, null, NULL or nothing is a missing address, while quoted 'null', 123 and true
  // stay strings. Flags accept true and false in lower, capitalised or upper case.
  const std::vector<std::pair<std::string, EstablishmentConfig>> cases = {
      {"server:\n", with_url(std::nullopt)},
      {"server:\n  url: https://ent.example.fr\n", with_url("https://ent.example.fr")},
      {"server:\n  url: https://ent.example.fr\nfeatures:\n  matrix: true\n",
       with_url("https://ent.example.fr", matrix_only)},
      {"server:\n  url: ~\n", with_url(std::nullopt)},
      {"server:\n  url: null\n", with_url(std::nullopt)},
      {"server:\n  url: NULL\n", with_url(std::nullopt)},
      {"server:\n  url:\n", with_url(std::nullopt)},
      {"server:\n  url: ''\n", with_url("")},
      {"server:\n  url: 'null'\n", with_url("null")},
      {"server:\n  url: 123\n", with_url("123")},
      {"server:\n  url: true\n", with_url("true")},
      {"server:\n  url: \"https://é.fr/a b\"\n", with_url("https://é.fr/a b")},
      {"server: {url: x}\nfeatures: {chat: False, notifications: FALSE, videoconference: false}\n",
       with_url("x", FeatureFlags{false, false, false, false})},
      {"{server: {}, features: {matrix: True, chat: TRUE, videoconference: true}}",
       with_url(std::nullopt, all_on)},
      {"server:\nfeatures:\n", with_url(std::nullopt)},
      // Keys the record does not define are skipped, at every level.
      {"version: [1, 2]\nserver:\n  url: x\n  port: {a: b}\nfeatures:\n  beta: maybe\n", with_url("x")},
      // Aliases are followed.
      {"base: &srv\n  url: https://a.fr\nserver: *srv\n", with_url("https://a.fr")},
      {"server:\n  url: &u https://a.fr\nother: *u\n", with_url("https://a.fr")},
      // A key named null on the next line does not make the empty value a null.
      {"server:\nnull: 1\n", with_url(std::nullopt)},
      {"# comment\nserver: # empty\n  url: x # trailing\n", with_url("x")},
      {"---\nserver:\n  url: x\n...\n", with_url("x")},
      // yaml-cpp gives these two escapes as single bytes, not UTF-8.
      {"server:\n  url: \"a\\N\\_b\\x85\"\n", with_url("a\u0085\u00A0b\u0085")},
  };
  for (const auto& [text, expected] : cases) {
    auto config = parse_establishment_yaml(text);
    ASSERT_TRUE(config.has_value()) << text << "\n" << config.error().message();
    EXPECT_EQ(*config, expected) << text;
  }
}

// Every case must fail as a Config error whose message contains the fragment. The cases cover a
// server missing or misspelt by case, several documents, a null or non-map server, a non-string
// url, non-boolean flags, duplicate keys at any level, syntax errors and a NUL byte.
TEST(EstablishmentYaml, RefusesWhatIsNotAConfiguration) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "missing field `server`"},
      {"# only a comment\n", "missing field `server`"},
      {"---\n", "missing field `server`"},
      {"features:\n  chat: true\n", "missing field `server`"},
      {"Server:\n  url: x\n", "missing field `server`"},
      {"server:\n---\nserver:\n", "more than one document"},
      {"just a text\n", "expected struct EstablishmentConfig"},
      {"~\n", "expected struct EstablishmentConfig"},
      {"- server\n", "expected struct EstablishmentConfig"},
      {"server: ~\n", "expected struct ServerConfig"},
      {"server: null\n", "expected struct ServerConfig"},
      {"server: https://a.fr\n", "expected struct ServerConfig"},
      {"server: [x]\n", "expected struct ServerConfig"},
      {"server:\n  url: [x]\n", "server.url: invalid type: sequence"},
      {"server:\n  url: {a: b}\n", "server.url: invalid type: map"},
      {"server:\nfeatures: ~\n", "expected struct FeatureFlags"},
      {"server:\nfeatures: [true]\n", "expected struct FeatureFlags"},
      {"server:\nfeatures:\n  chat: yes\n", "features.chat: invalid type"},
      {"server:\nfeatures:\n  chat: 'true'\n", "features.chat: invalid type"},
      {"server:\nfeatures:\n  chat: ~\n", "features.chat: invalid type"},
      {"server:\nfeatures:\n  chat:\n", "features.chat: invalid type"},
      {"server:\nfeatures:\n  matrix: 1\n", "features.matrix: invalid type"},
      {"server:\nserver:\n", "duplicate entry with key \"server\""},
      {"server:\n  url: a\n  url: b\n", "duplicate entry with key \"url\""},
      {"server:\nextra: 1\nextra: 2\n", "duplicate entry with key \"extra\""},
      {"server:\nfeatures:\n  chat: true\n  chat: false\n", "duplicate entry with key \"chat\""},
      {"server: {url: 'unterminated\n", "error at line"},
      {"server:\n\turl: x\n", "error at line"},
      {"server: *nowhere\n", "error"},
      // On a top-level ",", yaml-cpp's own LoadAll loops forever, allocating.
      {",", "did not find expected node content at line 1 column 1"},
      {"---\n,\n", "did not find expected node content at line 2 column 1"},
      {"server:\n...\n,\x01", "did not find expected node content at line 3 column 1"},
      {"- a\n,", "did not find expected node content at line 2 column 1"},
      // yaml-cpp reads "\0N" as the escape "\N".
      {"server:\n  url: a\0Nb\n"s, "unexpected NUL byte at line 2 column 9"},
  };
  for (const auto& [text, fragment] : cases) {
    auto config = parse_establishment_yaml(text);
    ASSERT_FALSE(config.has_value()) << text;
    EXPECT_TRUE(config.error().is<AppError::Config>()) << text;
    EXPECT_NE(config.error().message().find(fragment), std::string::npos) << text << "\n"
                                                                          << config.error().message();
  }
}

TEST(EstablishmentYaml, ErrorsCarryLineAndColumn) {
  auto config = parse_establishment_yaml("server:\n  url: x\nfeatures:\n  chat: maybe\n");
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().message(),
            "Configuration invalide: features.chat: invalid type: string \"maybe\", expected a boolean at "
            "line 4 column 9");
}

TEST(EstablishmentYaml, WritesTheSevenLineLayout) {
  auto text = format_establishment_yaml(
      with_url("https://ent.example.fr/a?b=1#c", FeatureFlags{true, false, true, true}));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "server:\n"
            "  url: https://ent.example.fr/a?b=1#c\n"
            "features:\n"
            "  chat: true\n"
            "  notifications: false\n"
            "  videoconference: true\n"
            "  matrix: true\n");
  EXPECT_EQ(format_establishment_yaml(EstablishmentConfig{}).value(),
            "server:\n  url: null\nfeatures:\n  chat: true\n  notifications: true\n  videoconference: true\n"
            "  matrix: false\n");
}

TEST(EstablishmentYaml, QuotesOnlyAddressesThatCannotStandPlain) {
  // An address stays plain when it would read back as the same string. Empty, padded, boolean,
  // null, numeric, bracketed or quote-led text is double-quoted with escapes, as is text
  // containing ": ", " #" or a newline. Quotes and backslashes inside an address that starts
  // plainly need no escaping.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://ent.example.fr", "https://ent.example.fr"},
      {"https://école.fr/é", "https://école.fr/é"},
      {"ent.example.fr:8443", "ent.example.fr:8443"},
      {"", "\"\""},
      {"true", "\"true\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {"123", "\"123\""},
      {"1.5e3", "\"1.5e3\""},
      {"0x1F", "\"0x1F\""},
      {" padded ", "\" padded \""},
      {"a #b", "\"a #b\""},
      {"key: value", "\"key: value\""},
      {"[x]", "\"[x]\""},
      {"'quoted'", "\"'quoted'\""},
      {"two\nlines", "\"two\\nlines\""},
      {"say \"hi\" \\ back", "say \"hi\" \\ back"},
      {"\"hi\" \\ back", "\"\\\"hi\\\" \\\\ back\""},
  };
  for (const auto& [url, written] : cases) {
    auto text = format_establishment_yaml(with_url(url));
    ASSERT_TRUE(text.has_value()) << url << "\n" << text.error().message();
    // find('\n', 8) starts past the newline that ends "server:" at index 7, so the substring is
    // the first two lines, up to the end of the url line.
    EXPECT_EQ(text->substr(0, text->find('\n', 8) + 1), "server:\n  url: " + written + "\n") << url;
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 7) << url;
    auto back = parse_establishment_yaml(*text);
    ASSERT_TRUE(back.has_value()) << url << "\n" << back.error().message();
    // Every written form must read back to the original address.
    EXPECT_EQ(back->server.url, url);
  }
}

TEST(EstablishmentYaml, RefusesToWriteAnAddressItCouldNotReadBack) {
  // Not UTF-8, or a noncharacter inside quotes, which the YAML writer replaces.
  for (const std::string& url : {std::string("https://a.fr/\xff"), std::string("https://a.fr/\uFEFF\uFFFF"),
                                std::string("a\uFEFF\U0010FFFE"), std::string("b\uFEFF\uFDD0")}) {
    auto text = format_establishment_yaml(with_url(url));
    ASSERT_FALSE(text.has_value()) << url;
    // The refusal is a Config error, instead of text that would read back as a different address.
    EXPECT_TRUE(text.error().is<AppError::Config>()) << url;
  }
}

}  // namespace
}  // namespace velmora
