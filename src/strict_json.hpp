#pragma once

// Strict reading and compact writing of JSON records.
//
// A record type describes its fields once (key, kind, presence) by specialising
// `schema_of<T>()`; every reader and writer of the program goes through the one
// streaming reader below, built on nlohmann/json's SAX interface.
//
// What the reader enforces, for every record:
//  - exactly one JSON value (RFC 8259), white space (space, tab, LF, CR) around it
//    only; a byte-order mark, a NUL byte or anything after the value is refused;
//  - texts are well-formed UTF-8, except inside the value of a skipped key;
//  - a known key given twice in one object is refused (any key, with `unique_keys`);
//    a required key missing is refused; a value of another JSON type than the field's is refused (null is
//    taken only by the optional kinds, as absent);
//  - integers: written without fraction and exponent, in the field's range;
//    minus zero is not an integer (kept values hold it as a double);
//  - arrays and objects nest at most `max_depth` levels, the outermost value being
//    level 1; the value of a skipped key is not counted;
//  - the lists (of records or of texts) of one value hold at most `max_list_entries`
//    elements in all, counted as they are read, so an answer of many tiny entries is
//    refused before it costs far more memory than its size;
//  - the whole value holds at most `max_values` values (scalars, arrays and objects, at
//    any depth, kept and skipped ones included), counted as they are read: a record
//    whose kept members hold many tiny values is refused as an over-long list is, before
//    it reaches anything that holds each of them as a node (the page's JavaScript);
//  - all or nothing: on any failure nothing of the value is returned.
//
// Array form: a schema with `array_form` also accepts the record as a JSON array
// of its values in field order. Trailing `defaulted` fields may be left out; every
// other position must be present (an optional field as null or its value); more
// values than fields are refused.
//
// Example:
//   struct Point { std::int64_t x = 0; std::optional<std::string> label; };
//   template <> const Schema& schema_of<Point>() {
//     static const Schema schema{
//         .name = "struct Point",
//         .fields = {field<&Point::x>("x"), field<&Point::label>("label")},
//     };
//     return schema;
//   }
//   ReadResult<Point> p = read<Point>(R"({"x":1})");
//   std::string text = write(*p);  // {"x":1,"label":null}

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::strict_json {

// Why a text could not be read: the reader's message, with line and column. It is
// UTF-8 and quotes at most the start of a long text read.
struct ReadError {
  std::string message;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

inline constexpr std::size_t max_depth = 127;
// Far above any real answer: the platform's pages hold tens of entries, and a few
// thousand values in all.
inline constexpr std::size_t max_list_entries = 10'000;
inline constexpr std::size_t max_values = 200'000;

// A kept JSON value, held as the text the writer gives it: compact, the keys of
// every object unique and in byte order. It costs about its size in the answer it
// came from, where a node tree costs many times that.
class CompactJson {
 public:
  CompactJson() = default;  // the empty object
  // A value built by hand, in the writer's form.
  explicit CompactJson(const nlohmann::json& value);

  const std::string& text() const { return text_; }
  bool is_object() const { return text_.front() == '{'; }
  // The text of the value of an object's member; absent when it has no such member
  // or is not an object.
  std::optional<std::string_view> member(std::string_view key) const;

  friend bool operator==(const CompactJson&, const CompactJson&) = default;

 private:
  friend CompactJson compact_json_of_written_text(std::string text);
  struct Written {};
  CompactJson(Written, std::string text) : text_(std::move(text)) {}

  std::string text_ = "{}";
};

// On the text of a compact value (a CompactJson's or a part of one):
// a string's value, absent for any other type;
std::optional<std::string> string_value(std::string_view value);
// the text of the first element of a non-empty array, absent otherwise.
std::optional<std::string_view> first_element(std::string_view value);

// What a field holds; deduced from the member's C++ type by `field`.
enum class Kind : std::uint8_t {
  text,              // std::string: a JSON string
  optional_text,     // std::optional<std::string>: a JSON string, or null as absent
  text_list,         // std::vector<std::string>: a JSON array of strings
  integer,           // std::int64_t: a JSON integer in the signed 64-bit range
  unsigned_integer,  // std::uint64_t: a JSON integer without sign, unsigned 64-bit
  boolean,           // bool: true or false
  optional_value,    // std::optional<CompactJson>: any JSON value, null as absent
  record,            // a type with a schema_of specialisation
  record_list,       // std::vector of such a type
};

// What a missing key means.
enum class Presence : std::uint8_t {
  required,   // the record is unreadable
  optional,   // absent (the optional kinds); still a required position in the array form
  defaulted,  // the member keeps its default value, in both forms
};

struct Schema;

// How long the texts of a record may be where `write` is given bounds, in UTF-16 code units (as a
// web page counts them), "…" included: a longer text is cut between two characters and ends with
// "…". The texts of fields marked `markup` have their own bound; kept values are written whole.
struct TextBounds {
  std::size_t text;
  std::size_t markup;
};

struct Field {
  std::string_view key;
  Kind kind;
  Presence presence;
  void* (*locate)(void* record);          // the member inside a record
  const Schema* (*nested)() = nullptr;    // record, record_list
  void* (*append)(void* list) = nullptr;  // record_list: a new default element
  void (*write_list)(std::string&, const void* list, const TextBounds* bounds) = nullptr;  // record_list
  bool markup = false;  // a text holding markup (an HTML fragment)
};

struct Schema {
  std::string_view name;  // how messages name the record, e.g. "struct Course"
  std::vector<Field> fields;
  bool array_form = false;
  // Where the members with keys that no field names are kept (an object, keys in
  // byte order, the last of repeated keys winning); when null they are skipped.
  CompactJson* (*other_keys)(void* record) = nullptr;
  // Refuse a key given twice in one object even when no field names it.
  bool unique_keys = false;
};

// Specialised by each record type; the schema must live as long as the program.
template <class T>
const Schema& schema_of();

namespace detail {

template <class M>
struct MemberTraits;
template <class C, class V>
struct MemberTraits<V C::*> {
  using Owner = C;
  using Value = V;
};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
  using Element = T;
};

template <class V>
constexpr Kind kind_of() {
  if constexpr (std::is_same_v<V, std::string>)
    return Kind::text;
  else if constexpr (std::is_same_v<V, std::optional<std::string>>)
    return Kind::optional_text;
  else if constexpr (std::is_same_v<V, std::vector<std::string>>)
    return Kind::text_list;
  else if constexpr (std::is_same_v<V, std::int64_t>)
    return Kind::integer;
  else if constexpr (std::is_same_v<V, std::uint64_t>)
    return Kind::unsigned_integer;
  else if constexpr (std::is_same_v<V, bool>)
    return Kind::boolean;
  else if constexpr (std::is_same_v<V, std::optional<CompactJson>>)
    return Kind::optional_value;
  else if constexpr (IsVector<V>::value)
    return Kind::record_list;
  else
    return Kind::record;
}

template <class T>
const Schema* schema_pointer() {
  return &schema_of<T>();
}

void write_record(std::string& out, const void* record, const Schema& schema, const TextBounds* bounds);

// The one reader. `root` is a T (kind record) or a std::vector<T> (record_list).
std::optional<ReadError> read_into(std::string_view text, Kind root_kind, void* root, const Schema& schema,
                                   void* (*append)(void*));

template <class T>
void* append_to(void* list) {
  return &static_cast<std::vector<T>*>(list)->emplace_back();
}

}  // namespace detail

// The description of one member: `field<&Course::start_date>("startDate")`.
// Without a presence, optional kinds are optional and the others required.
template <auto Member>
Field field(std::string_view key, std::optional<Presence> presence = std::nullopt) {
  using Traits = detail::MemberTraits<decltype(Member)>;
  using Owner = typename Traits::Owner;
  using Value = typename Traits::Value;
  constexpr Kind kind = detail::kind_of<Value>();
  const bool is_optional = kind == Kind::optional_text || kind == Kind::optional_value;
  Field f{
      .key = key,
      .kind = kind,
      .presence = presence.value_or(is_optional ? Presence::optional : Presence::required),
      .locate = [](void* record) -> void* { return &(static_cast<Owner*>(record)->*Member); },
  };
  if constexpr (kind == Kind::record) {
    f.nested = &detail::schema_pointer<Value>;
  } else if constexpr (kind == Kind::record_list) {
    using Element = typename detail::IsVector<Value>::Element;
    f.nested = &detail::schema_pointer<Element>;
    f.append = &detail::append_to<Element>;
    f.write_list = [](std::string& out, const void* list, const TextBounds* bounds) {
      out += '[';
      bool first = true;
      for (const auto& element : *static_cast<const Value*>(list)) {
        if (!first) out += ',';
        first = false;
        detail::write_record(out, &element, schema_of<Element>(), bounds);
      }
      out += ']';
    };
  }
  return f;
}

// A text field holding markup: `as_markup(field<&Homework::description>("description"))`.
inline Field as_markup(Field text_field) {
  text_field.markup = true;
  return text_field;
}

// For Schema::other_keys: `.other_keys = keep_other_keys<&UserInfo::other_keys>`.
template <auto Member>
CompactJson* keep_other_keys(void* record) {
  using Owner = typename detail::MemberTraits<decltype(Member)>::Owner;
  return &(static_cast<Owner*>(record)->*Member);
}

// One record: a JSON object (or, when the schema allows it, the array form).
template <class T>
ReadResult<T> read(std::string_view text) {
  T value{};
  if (auto error = detail::read_into(text, Kind::record, &value, schema_of<T>(), nullptr))
    return std::unexpected(std::move(*error));
  return value;
}

// A JSON array of records, in order.
template <class T>
ReadResult<std::vector<T>> read_list(std::string_view text) {
  std::vector<T> values;
  if (auto error = detail::read_into(text, Kind::record_list, &values, schema_of<T>(), &detail::append_to<T>))
    return std::unexpected(std::move(*error));
  return values;
}

// Compact JSON object: the fields in schema order (an absent optional as null),
// then the kept other keys in their order. Never fails: an ill-formed UTF-8 text
// set by hand is written with U+FFFD in place of its bad bytes.
template <class T>
std::string write(const T& record) {
  std::string out;
  detail::write_record(out, &record, schema_of<T>(), nullptr);
  return out;
}

// The same, each text cut to its bound.
template <class T>
std::string write(const T& record, const TextBounds& bounds) {
  std::string out;
  detail::write_record(out, &record, schema_of<T>(), &bounds);
  return out;
}

// A JSON string, compact, as `write` writes texts.
void write_string(std::string& out, std::string_view text);

// The text as `write` writes it within `bound` UTF-16 code units: whole when it fits, otherwise
// its longest start of whole characters that leaves room for "…", then "…". Ill-formed bytes
// count as the U+FFFD they are written as.
std::string cut_text(std::string_view text, std::size_t bound);

}  // namespace velmora::strict_json
