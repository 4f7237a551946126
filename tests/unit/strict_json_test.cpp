// The reading mechanism on its own, through a small record with every kind and a
// nested record whose fields all have defaults (the shape the preferences take).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../support/scoped_proxy_environment.hpp"
#include "shell/text_encoding.hpp"
#include "strict_json.hpp"

namespace {

struct Inner {
  bool on = true;
  std::string label = "def";
};

struct Outer {
  std::string name;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::int64_t count = 0;
  std::uint64_t interval = 120;
  Inner inner;
  std::vector<Inner> inners;
  std::optional<velmora::strict_json::CompactJson> extra;
};

// Refuses any key given twice, as the preferences do.
struct Unique {
  bool on = false;
};

}  // namespace

namespace velmora::strict_json {

template <>
const Schema& schema_of<Inner>() {
  static const Schema schema{
      .name = "struct Inner",
      .fields = {field<&Inner::on>("on", Presence::defaulted),
                 field<&Inner::label>("label", Presence::defaulted)},
      .array_form = true,
  };
  return schema;
}

template <>
const Schema& schema_of<Unique>() {
  static const Schema schema{
      .name = "struct Unique",
      .fields = {field<&Unique::on>("on", Presence::defaulted)},
      .unique_keys = true,
  };
  return schema;
}

template <>
const Schema& schema_of<Outer>() {
  static const Schema schema{
      .name = "struct Outer",
      .fields = {field<&Outer::name>("name"), field<&Outer::note>("note"),
                 field<&Outer::tags>("tags", Presence::defaulted), field<&Outer::count>("count"),
                 field<&Outer::interval>("interval", Presence::defaulted),
                 field<&Outer::inner>("inner", Presence::defaulted),
                 field<&Outer::inners>("inners", Presence::defaulted), field<&Outer::extra>("extra")},
      .array_form = true,
  };
  return schema;
}

}  // namespace velmora::strict_json

using velmora::strict_json::read;
using velmora::strict_json::read_list;
using velmora::strict_json::write;

namespace {

constexpr const char* kDefaults =
    R"({"name":"n","note":null,"tags":[],"count":1,"interval":120,"inner":{"on":true,"label":"def"},)"
    R"("inners":[],"extra":null})";

std::string read_back(const std::string& text) {
  const auto value = read<Outer>(text);
  return value ? write(*value) : "unreadable: " + value.error().message;
}

}  // namespace

TEST(StrictJson, ReadableTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"name":"n","count":1})", kDefaults},
      {R"({"count":1,"name":"n","unknown":{"deep":[1,2]},"inner":{}})", kDefaults},
      {R"({"name":"n","count":1,"inner":{"label":"x"}})",
       R"({"name":"n","note":null,"tags":[],"count":1,"interval":120,"inner":{"on":true,"label":"x"},)"
       R"("inners":[],"extra":null})"},
      {R"(["n",null,["a"],-9223372036854775808,18446744073709551615,[false],[[],{"on":false}],{"b":[1],"a":-0}])",
       R"({"name":"n","note":null,"tags":["a"],"count":-9223372036854775808,"interval":18446744073709551615,)"
       R"("inner":{"on":false,"label":"def"},"inners":[{"on":true,"label":"def"},{"on":false,"label":"def"}],)"
       R"("extra":{"a":-0.0,"b":[1]}})"},
      {R"(["n","x",[],9223372036854775807,0,[],[],7])",
       R"({"name":"n","note":"x","tags":[],"count":9223372036854775807,"interval":0,)"
       R"("inner":{"on":true,"label":"def"},"inners":[],"extra":7})"},
      {" \t\r\n" + std::string(kDefaults) + " \n", kDefaults},
  };
  for (const auto& [text, written] : cases) EXPECT_EQ(read_back(text), written) << text;
}

TEST(StrictJson, UnreadableTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"name":"n"})", "missing field `count`"},
      {R"({"name":"n","count":1,"count":2})", "duplicate field `count`"},
      {R"({"name":"n","count":1,"inner":{"on":true,"on":true}})", "duplicate field `on`"},
      {R"({"name":"n","count":-0})", "floating point `-0`, expected i64"},
      {R"({"name":"n","count":12.0})", "floating point `12.0`"},
      {R"({"name":"n","count":1e2})", "floating point"},
      {R"({"name":"n","count":"12"})", "string \"12\""},
      {R"({"name":"n","count":9223372036854775808})", "expected i64"},
      {R"({"name":"n","count":-9223372036854775809})", "floating point"},
      {R"({"name":"n","count":1,"interval":-5})", "expected u64"},
      {R"({"name":"n","count":1,"interval":18446744073709551616})", "floating point"},
      {R"({"name":"n","count":1,"tags":null})", "expected a sequence of strings"},
      {R"({"name":"n","count":1,"tags":["a",1]})", "expected a string"},
      {R"({"name":"n","count":1,"inner":null})", "expected struct Inner"},
      {R"({"name":"n","count":1,"inner":{"on":1}})", "expected a boolean"},
      {R"({"name":"n","count":1,"inners":{}})", "expected a sequence of struct Inner"},
      {R"({"name":null,"count":1})", "expected a string"},
      {R"(["n",null,[]])", "invalid length 3"},
      {R"(["n",null,[],1,1,[],[]])", "invalid length 7"},
      {R"(["n"])", "invalid length 1"},
      {R"(["n",null,[],1,1,[],[],null,0])", "invalid length 9"},
      {R"({"name":"n","count":1,"inner":[true,"x",1]})", "invalid length 3"},
      {R"([])", "invalid length 0"},
      {"null", "expected struct Outer"},
  };
  for (const auto& [text, fragment] : cases) {
    const auto value = read<Outer>(text);
    ASSERT_FALSE(value) << text;
    EXPECT_NE(value.error().message.find(fragment), std::string::npos)
        << text << " -> " << value.error().message;
  }
}

// A message goes into diagnostic lines and into texts the page shows: it quotes only
// the start of a long text read, and is UTF-8 even where the text read was not.
TEST(StrictJson, MessagesQuoteTheStartOfALongTextAndAreUtf8) {
  const std::string large(1 << 20, 'S');
  const std::string zeros(1 << 20, '0');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"name":"n","count":")" + large + "\"}", "invalid type: string \"SSSS"},
      {R"({"name":"n","count":0.)" + zeros + "1}", "invalid type: floating point `0.0000"},
      {R"({"name":"n","count":1)" + zeros + "}", "number overflow parsing '10000"},
      {R"({"name":")" + large + "\x01\"}", "control character U+0001 (SOH) must be escaped"},
      {"{\"name\":\"\xE2\x82\"}", "last read: '\"\uFFFD"},
  };
  for (const auto& [text, fragment] : cases) {
    const auto value = read<Outer>(text);
    ASSERT_FALSE(value) << text.substr(0, 40);
    const std::string& message = value.error().message;
    EXPECT_NE(message.find(fragment), std::string::npos) << message;
    EXPECT_TRUE(velmora::shell::is_utf8(message)) << message;
    EXPECT_LT(message.size(), 512u) << message;
    EXPECT_EQ(message.find(" octets non écrits]") != std::string::npos, text.size() > large.size())
        << message;
  }
  const auto key = velmora::strict_json::read<Unique>("{\"" + large + "\":1,\"" + large + "\":2}");
  ASSERT_FALSE(key);
  EXPECT_TRUE(key.error().message.starts_with("duplicate field `SSSS")) << key.error().message;
  EXPECT_LT(key.error().message.size(), 512u);
}

// The text read may be a proxy's own page naming its user: the message, which the page may
// show, quotes it without the proxy's credentials.
TEST(StrictJson, MessagesQuoteNoPieceOfAProxysCredentials) {
  const velmora::testing::ScopedProxyEnvironment environment(
      std::map<std::string, std::string>{{"https_proxy", "http://Vq7Xorn:Om8r7Fz3l4se@127.0.0.1:3128"}});
  const auto value = read<Outer>(R"j({"name":"n","count":"refusé pour Vq7Xorn (Om8r7Fz3l4se)"})j");
  ASSERT_FALSE(value);
  EXPECT_NE(value.error().message.find(R"j(invalid type: string "refusé pour … (…)")j"), std::string::npos)
      << value.error().message;
}

// A skipped value still counts toward max_values (AValueHoldsAtMostTheValueCapInAll), not its depth.
TEST(StrictJson, SkippedValuesMayNestPastTheDepthLimitAndNeedNotBeUtf8) {
  const std::string deep = std::string(300, '[') + "\"\xFF\"" + std::string(300, ']');
  EXPECT_TRUE(read<Outer>(R"({"name":"n","count":1,"skip":)" + deep + "}"));
  EXPECT_TRUE(read<Outer>("{\"name\":\"n\",\"count\":1,\"skip\":{\"\xC3\":\"\xFF\xFE\"}}"));
  // A kept value's levels are counted and its texts checked: Outer is level 1, extra's object level 2.
  const auto kept = [](int levels) {
    return R"({"name":"n","count":1,"extra":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  EXPECT_TRUE(read<Outer>(kept(126)));
  EXPECT_FALSE(read<Outer>(kept(127)));
  EXPECT_FALSE(read<Outer>("{\"name\":\"n\",\"count\":1,\"extra\":\"\xFF\"}"));
  // Keys of the record itself must be well-formed, and skipping stops with the value.
  EXPECT_FALSE(read<Outer>("{\"name\":\"n\",\"count\":1,\"\xFF\":1}"));
  EXPECT_FALSE(read<Outer>("{\"name\":\"n\",\"skip\":1,\"count\":1,\"note\":\"\xFF\"}"));
  EXPECT_FALSE(read<Outer>("{\"name\":\"n\",\"count\":1,\"skip\":1\xC3\xA9}"));
}

TEST(StrictJson, ListsAreAllOrNothing) {
  const auto ok = read_list<Inner>(R"([{"on":false},[],[true,"x"]])");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 3U);
  EXPECT_EQ(write((*ok)[2]), R"({"on":true,"label":"x"})");
  EXPECT_FALSE(read_list<Inner>(R"([{"on":false},{"on":null}])"));
  EXPECT_FALSE(read_list<Inner>(R"({"on":false})"));
  EXPECT_TRUE(read_list<Inner>("[]")->empty());
}

TEST(StrictJson, ListsHoldAtMostTheEntryCapInAll) {
  using velmora::strict_json::max_list_entries;
  const auto repeated = [](std::size_t count, const std::string& element) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + element;
    return out + "]";
  };
  const auto record = [&](std::size_t tags, std::size_t inners) {
    return R"({"name":"n","count":1,"tags":)" + repeated(tags, R"("")") + R"(,"inners":)" +
           repeated(inners, "{}") + "}";
  };
  const std::size_t half = max_list_entries / 2;
  // The root list, a list of records in a record and a list of texts all count, together.
  EXPECT_EQ(read_list<Inner>(repeated(max_list_entries, "{}"))->size(), max_list_entries);
  EXPECT_TRUE(read<Outer>(record(half, max_list_entries - half)));
  // Skipped and kept values fill no list.
  const std::string past_cap = repeated(max_list_entries + 1, "{}");
  EXPECT_TRUE(read<Outer>(R"({"name":"n","count":1,"skip":)" + past_cap + R"(,"extra":)" + past_cap + "}"));
  const auto why = [](const auto& result) { return result ? std::string("read") : result.error().message; };
  const std::vector<std::string> refused = {
      why(read_list<Inner>(past_cap)),
      why(read<Outer>(record(0, max_list_entries + 1))),
      why(read<Outer>(record(max_list_entries + 1, 0))),
      why(read<Outer>(record(half, max_list_entries - half + 1))),
  };
  for (const auto& message : refused)
    EXPECT_NE(message.find("more than 10000 elements in all sequences"), std::string::npos) << message;
}

TEST(StrictJson, AValueHoldsAtMostTheValueCapInAll) {
  using velmora::strict_json::max_values;
  // The record, "name", "count" and the member's own array are 4 values; `inside` more fill it.
  const auto record = [](const char* member, std::size_t inside, const char* element) {
    std::string out = std::string(R"({"name":"n","count":1,")") + member + R"(":[)";
    for (std::size_t i = 0; i < inside; ++i) out += (i ? "," : "") + std::string(element);
    return out + "]}";
  };
  const std::size_t fill = max_values - 4;
  struct Case {
    const char* what;
    const char* member;
    const char* element;
  };
  // Kept or skipped, nested or not, every value counts.
  for (const Case& c :
       {Case{"kept empty arrays", "extra", "[]"}, Case{"kept nulls", "extra", "null"},
        Case{"skipped empty objects", "skip", "{}"}, Case{"skipped texts", "skip", "\"s\""}}) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(read<Outer>(record(c.member, fill, c.element)));
    const auto refused = read<Outer>(record(c.member, fill + 1, c.element));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("more than 200000 values in all"), std::string::npos)
        << refused.error().message;
  }
  // Values nested in one another count each.
  EXPECT_FALSE(read<Outer>(record("extra", fill / 2 + 1, "[[]]")));
}

TEST(StrictJson, TextsCutToABoundOfUtf16UnitsEndWithAnEllipsisWithin) {
  using velmora::strict_json::cut_text;
  const struct {
    const char* what;
    std::string text;
    std::size_t bound;
    std::string cut;
  } cases[] = {
      {"fits", "abc", 3, "abc"},
      {"one past", "abcd", 3, "ab…"},
      {"empty", "", 1, ""},
      {"two-byte characters count one each", "éééé", 3, "éé…"},
      {"a pair of surrogates fits whole", "a😀b", 4, "a😀b"},
      {"a pair of surrogates is not cut in half", "ab😀", 3, "ab…"},
      {"nor kept where only half of it has room", "a😀bc", 3, "a…"},
      {"an ill-formed byte counts as its U+FFFD",
       "\xFF\xFE"
       "ab",
       3, "\xFF\xFE…"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_text(c.text, c.bound), c.cut) << c.what;
}

TEST(StrictJson, WrittenWithBoundsEveryTextIsCutAndKeptValuesAreWhole) {
  Outer outer;
  outer.name = std::string(10, 'n');
  outer.note = "court";
  outer.tags = {std::string(9, 't'), "ok"};
  outer.inner.label = std::string(8, 'i');
  outer.inners = {Inner{.on = false, .label = std::string(9, 'j')}};
  outer.extra = velmora::strict_json::CompactJson(nlohmann::json{{"long", std::string(20, 'k')}});
  const velmora::strict_json::TextBounds bounds{.text = 8, .markup = 100};
  // Records and lists inside are cut too; the kept value is written as it was read.
  EXPECT_EQ(write(outer, bounds), R"({"name":"nnnnnnn…","note":"court","tags":["ttttttt…","ok"],"count":0,)"
                                  R"("interval":120,"inner":{"on":true,"label":"iiiiiiii"},)"
                                  R"("inners":[{"on":false,"label":"jjjjjjj…"}],"extra":{"long":")" +
                                      std::string(20, 'k') + R"("}})");
  // Without bounds, every text is written whole.
  EXPECT_EQ(read<Outer>(write(outer))->name, outer.name);
}
