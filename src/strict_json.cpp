#include "strict_json.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include <fmt/format.h>

namespace velmora::strict_json {
namespace {

using Json = nlohmann::json;

// Where the lexer is, shared by the input iterator and the SAX handler, and
// whether the bytes being read belong to the value of a skipped key.
struct Cursor {
  const char* begin;
  const char* position;
  const char* end;
  bool skipping = false;
};

// The lexer's input. The texts of a skipped value need not be well-formed UTF-8,
// so while skipping, non-ASCII bytes reach the lexer as 'x': inside a string that
// is a plain letter, outside one it is still an invalid token.
class CursorIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  CursorIterator() = default;
  explicit CursorIterator(Cursor* cursor) : cursor_(cursor) {}

  char operator*() const {
    const char c = *cursor_->position;
    if (cursor_->skipping && static_cast<unsigned char>(c) >= 0x80) return 'x';
    return c;
  }
  CursorIterator& operator++() {
    ++cursor_->position;
    return *this;
  }
  CursorIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  // Only "at the end or not" matters to the lexer; the default iterator is the end.
  bool operator==(const CursorIterator& other) const { return done() == other.done(); }

 private:
  bool done() const { return cursor_ == nullptr || cursor_->position == cursor_->end; }
  Cursor* cursor_ = nullptr;
};

std::string where(const char* begin, const char* position) {
  std::size_t line = 1;
  const char* line_start = begin;
  for (const char* p = begin; p < position; ++p) {
    if (*p == '\n') {
      ++line;
      line_start = p + 1;
    }
  }
  return fmt::format(" at line {} column {}", line, position - line_start);
}

// What the next value must be.
enum class Want : std::uint8_t {
  text,
  optional_text,
  text_list,
  integer,
  unsigned_integer,
  boolean,
  optional_value,
  record,
  record_list,
  kept,     // any value, kept as JSON (null stays null)
  skipped,  // any value, thrown away
};

Want want_of(Kind kind) { return static_cast<Want>(kind); }

struct Slot {
  Want want = Want::skipped;
  void* target = nullptr;
  const Schema* schema = nullptr;
  void* (*append)(void*) = nullptr;
};

enum class FrameType : std::uint8_t {
  record_object,
  record_array,
  record_list,
  text_list,
  kept_object,
  kept_array
};

struct Frame {
  FrameType type;
  void* target;
  const Schema* schema = nullptr;
  void* (*append)(void*) = nullptr;
  std::uint64_t seen = 0;    // record_object: bit i set when field i was met
  std::size_t position = 0;  // record_array: the next field
  // record_object with unique_keys: the keys met that no field names
  std::vector<std::string> other_keys_seen = {};
};

std::size_t fewest_positions(const Schema& schema) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < schema.fields.size(); ++i)
    if (schema.fields[i].presence != Presence::defaulted) count = i + 1;
  return count;
}

std::string expected_text(const Slot& slot) {
  switch (slot.want) {
    case Want::text:
      return "a string";
    case Want::optional_text:
      return "a string or null";
    case Want::text_list:
      return "a sequence of strings";
    case Want::integer:
      return "i64";
    case Want::unsigned_integer:
      return "u64";
    case Want::boolean:
      return "a boolean";
    case Want::record:
      return std::string(slot.schema->name);
    case Want::record_list:
      return fmt::format("a sequence of {}", slot.schema->name);
    case Want::optional_value:
    case Want::kept:
    case Want::skipped:
      break;
  }
  return "any value";
}

// One scalar event of the lexer, described only when it turns out to be wrong.
struct Scalar {
  Json::value_t type;
  bool flag = false;
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  double real = 0;
  const std::string* raw = nullptr;  // a double's text as written
  std::string* text = nullptr;       // a string's value, moved out when taken

  Json to_json() const {
    switch (type) {
      case Json::value_t::boolean:
        return flag;
      case Json::value_t::number_integer:
        return signed_value;
      case Json::value_t::number_unsigned:
        return unsigned_value;
      case Json::value_t::number_float:
        return real;
      case Json::value_t::string:
        return std::move(*text);
      default:
        return nullptr;
    }
  }
  std::string describe() const {
    switch (type) {
      case Json::value_t::boolean:
        return fmt::format("boolean `{}`", flag);
      case Json::value_t::number_integer:
        return fmt::format("integer `{}`", signed_value);
      case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", unsigned_value);
      case Json::value_t::number_float:
        return fmt::format("floating point `{}`", *raw);
      case Json::value_t::string:
        return "string " + Json(*text).dump(-1, ' ', false, Json::error_handler_t::replace);
      default:
        return "null";
    }
  }
};

class Reader {
 public:
  Reader(Cursor& cursor, Slot root) : cursor_(cursor), pending_(root) {}

  const std::optional<ReadError>& error() const { return error_; }

  // nlohmann SAX interface.
  bool null() { return scalar(Scalar{.type = Json::value_t::null}); }
  bool boolean(bool value) { return scalar(Scalar{.type = Json::value_t::boolean, .flag = value}); }
  bool number_integer(std::int64_t value) {
    // Only "-0" lexes to a signed zero: it is a double, not an integer.
    if (value == 0)
      return scalar(Scalar{.type = Json::value_t::number_float, .real = -0.0, .raw = &minus_zero_});
    return scalar(Scalar{.type = Json::value_t::number_integer, .signed_value = value});
  }
  bool number_unsigned(std::uint64_t value) {
    return scalar(Scalar{.type = Json::value_t::number_unsigned, .unsigned_value = value});
  }
  bool number_float(double value, const std::string& text) {
    if (skip_depth_ == 0 && !std::isfinite(value)) return fail("number out of range");
    return scalar(Scalar{.type = Json::value_t::number_float, .real = value, .raw = &text});
  }
  bool string(std::string& value) { return scalar(Scalar{.type = Json::value_t::string, .text = &value}); }
  bool binary(Json::binary_t&) { return fail("unexpected binary value"); }
  bool start_object(std::size_t) { return start(false); }
  bool start_array(std::size_t) { return start(true); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }
  bool key(std::string& key);
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag, keep its words.
    std::string_view message = e.what();
    if (const auto tag_end = message.find("] "); message.starts_with('[') && tag_end != message.npos)
      message.remove_prefix(tag_end + 2);
    error_ = ReadError{std::string(message)};
    return false;
  }

 private:
  bool fail(std::string message) {
    if (!error_) error_ = ReadError{message + where(cursor_.begin, cursor_.position)};
    return false;
  }
  bool wrong_type(const Slot& slot, std::string_view unexpected) {
    return fail(fmt::format("invalid type: {}, expected {}", unexpected, expected_text(slot)));
  }
  bool wrong_type(const Slot& slot, const Scalar& value) { return wrong_type(slot, value.describe()); }
  bool take_slot(Slot& slot);
  bool scalar(Scalar value);
  bool start(bool array);
  bool end();
  void begin_skipping() { cursor_.skipping = true; }

  Cursor& cursor_;
  Slot pending_;  // the slot of the next value in an object (or of the root)
  std::vector<Frame> stack_;
  std::size_t depth_ = 0;
  std::size_t skip_depth_ = 0;  // open containers inside a skipped value
  std::optional<ReadError> error_;
  const std::string minus_zero_ = "-0";
};

bool Reader::take_slot(Slot& slot) {
  if (stack_.empty() || stack_.back().type == FrameType::record_object ||
      stack_.back().type == FrameType::kept_object) {
    slot = pending_;
    return true;
  }
  Frame& frame = stack_.back();
  switch (frame.type) {
    case FrameType::record_array: {
      const auto& fields = frame.schema->fields;
      if (frame.position >= fields.size())
        return fail(fmt::format("invalid length {}, expected {} with at most {} elements", frame.position + 1,
                                frame.schema->name, fields.size()));
      const Field& field = fields[frame.position++];
      slot = Slot{want_of(field.kind), field.locate(frame.target), field.nested ? field.nested() : nullptr,
                  field.append};
      return true;
    }
    case FrameType::record_list:
      slot = Slot{Want::record, frame.append(frame.target), frame.schema, nullptr};
      return true;
    case FrameType::text_list:
      slot = Slot{Want::text, &static_cast<std::vector<std::string>*>(frame.target)->emplace_back()};
      return true;
    case FrameType::kept_array:
      slot = Slot{Want::kept, &static_cast<Json*>(frame.target)->emplace_back()};
      return true;
    case FrameType::record_object:
    case FrameType::kept_object:
      break;
  }
  return true;
}

bool Reader::scalar(Scalar value) {
  if (skip_depth_ > 0) return true;
  Slot slot;
  if (!take_slot(slot)) return false;
  const auto type = value.type;
  switch (slot.want) {
    case Want::skipped:
      cursor_.skipping = false;
      return true;
    case Want::kept:
      *static_cast<Json*>(slot.target) = value.to_json();
      return true;
    case Want::optional_value:
      if (type == Json::value_t::null)
        static_cast<std::optional<Json>*>(slot.target)->reset();
      else
        *static_cast<std::optional<Json>*>(slot.target) = value.to_json();
      return true;
    case Want::text:
      if (type != Json::value_t::string) return wrong_type(slot, value);
      *static_cast<std::string*>(slot.target) = std::move(*value.text);
      return true;
    case Want::optional_text:
      if (type == Json::value_t::null) {
        static_cast<std::optional<std::string>*>(slot.target)->reset();
        return true;
      }
      if (type != Json::value_t::string) return wrong_type(slot, value);
      *static_cast<std::optional<std::string>*>(slot.target) = std::move(*value.text);
      return true;
    case Want::integer:
      if (type == Json::value_t::number_integer) {
        *static_cast<std::int64_t*>(slot.target) = value.signed_value;
        return true;
      }
      if (type == Json::value_t::number_unsigned) {
        if (value.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return fail(fmt::format("invalid value: {}, expected i64", value.describe()));
        *static_cast<std::int64_t*>(slot.target) = static_cast<std::int64_t>(value.unsigned_value);
        return true;
      }
      return wrong_type(slot, value);
    case Want::unsigned_integer:
      if (type == Json::value_t::number_unsigned) {
        *static_cast<std::uint64_t*>(slot.target) = value.unsigned_value;
        return true;
      }
      if (type == Json::value_t::number_integer)
        return fail(fmt::format("invalid value: {}, expected u64", value.describe()));
      return wrong_type(slot, value);
    case Want::boolean:
      if (type != Json::value_t::boolean) return wrong_type(slot, value);
      *static_cast<bool*>(slot.target) = value.flag;
      return true;
    case Want::text_list:
    case Want::record:
    case Want::record_list:
      return wrong_type(slot, value);
  }
  return true;
}

bool Reader::start(bool array) {
  if (skip_depth_ > 0) {
    ++skip_depth_;
    return true;
  }
  Slot slot;
  if (!take_slot(slot)) return false;
  if (slot.want == Want::skipped) {
    skip_depth_ = 1;
    return true;
  }
  if (++depth_ > max_depth) return fail("recursion limit exceeded");
  const std::string_view description = array ? "sequence" : "map";
  switch (slot.want) {
    case Want::record:
      if (array && !slot.schema->array_form) return wrong_type(slot, description);
      stack_.push_back(
          Frame{array ? FrameType::record_array : FrameType::record_object, slot.target, slot.schema});
      return true;
    case Want::record_list:
      if (!array) return wrong_type(slot, description);
      stack_.push_back(Frame{FrameType::record_list, slot.target, slot.schema, slot.append});
      return true;
    case Want::text_list:
      if (!array) return wrong_type(slot, description);
      static_cast<std::vector<std::string>*>(slot.target)->clear();
      stack_.push_back(Frame{FrameType::text_list, slot.target});
      return true;
    case Want::optional_value:
    case Want::kept: {
      Json* json = slot.want == Want::kept ? static_cast<Json*>(slot.target)
                                           : &static_cast<std::optional<Json>*>(slot.target)->emplace();
      *json = array ? Json::array() : Json::object();
      stack_.push_back(Frame{array ? FrameType::kept_array : FrameType::kept_object, json});
      return true;
    }
    case Want::text:
    case Want::optional_text:
    case Want::integer:
    case Want::unsigned_integer:
    case Want::boolean:
      return wrong_type(slot, description);
    case Want::skipped:
      break;
  }
  return true;
}

bool Reader::end() {
  if (skip_depth_ > 0) {
    if (--skip_depth_ == 0) cursor_.skipping = false;
    return true;
  }
  --depth_;
  const Frame frame = std::move(stack_.back());
  stack_.pop_back();
  if (frame.type == FrameType::record_object) {
    const auto& fields = frame.schema->fields;
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].presence == Presence::required && !(frame.seen & (std::uint64_t{1} << i)))
        return fail(fmt::format("missing field `{}`", fields[i].key));
  } else if (frame.type == FrameType::record_array) {
    const std::size_t count = frame.schema->fields.size();
    if (frame.position < fewest_positions(*frame.schema))
      return fail(fmt::format("invalid length {}, expected {} with {} element{}", frame.position,
                              frame.schema->name, count, count == 1 ? "" : "s"));
  }
  return true;
}

bool Reader::key(std::string& key) {
  if (skip_depth_ > 0) return true;
  Frame& frame = stack_.back();
  if (frame.type == FrameType::kept_object) {
    pending_ = Slot{Want::kept, &(*static_cast<Json*>(frame.target))[key]};
    return true;
  }
  const auto& fields = frame.schema->fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& field = fields[i];
    if (field.key != key) continue;
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (frame.seen & bit) return fail(fmt::format("duplicate field `{}`", field.key));
    frame.seen |= bit;
    pending_ = Slot{want_of(field.kind), field.locate(frame.target), field.nested ? field.nested() : nullptr,
                    field.append};
    return true;
  }
  if (frame.schema->unique_keys) {
    auto& seen = frame.other_keys_seen;
    if (std::find(seen.begin(), seen.end(), key) != seen.end())
      return fail(fmt::format("duplicate field `{}`", key));
    seen.push_back(key);
  }
  if (frame.schema->other_keys) {
    pending_ = Slot{Want::kept, &(*frame.schema->other_keys(frame.target))[key]};
  } else {
    pending_ = Slot{Want::skipped};
    begin_skipping();
  }
  return true;
}

void write_value(std::string& out, const Json& value) {
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void write_field(std::string& out, const Field& field, const void* member) {
  switch (field.kind) {
    case Kind::text:
      write_string(out, *static_cast<const std::string*>(member));
      return;
    case Kind::optional_text: {
      const auto& text = *static_cast<const std::optional<std::string>*>(member);
      if (text)
        write_string(out, *text);
      else
        out += "null";
      return;
    }
    case Kind::text_list: {
      out += '[';
      bool first = true;
      for (const auto& text : *static_cast<const std::vector<std::string>*>(member)) {
        if (!first) out += ',';
        first = false;
        write_string(out, text);
      }
      out += ']';
      return;
    }
    case Kind::integer:
      out += fmt::format("{}", *static_cast<const std::int64_t*>(member));
      return;
    case Kind::unsigned_integer:
      out += fmt::format("{}", *static_cast<const std::uint64_t*>(member));
      return;
    case Kind::boolean:
      out += *static_cast<const bool*>(member) ? "true" : "false";
      return;
    case Kind::optional_value: {
      const auto& value = *static_cast<const std::optional<Json>*>(member);
      if (value)
        write_value(out, *value);
      else
        out += "null";
      return;
    }
    case Kind::record:
      detail::write_record(out, member, *field.nested());
      return;
    case Kind::record_list:
      field.write_list(out, member);
      return;
  }
}

}  // namespace

void write_string(std::string& out, std::string_view text) { write_value(out, Json(text)); }

namespace detail {

std::optional<ReadError> read_into(std::string_view text, Kind root_kind, void* root, const Schema& schema,
                                   void* (*append)(void*)) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // The lexer skips a byte-order mark and stops at a NUL byte as if the input
  // ended there; neither belongs to JSON text.
  if (text.starts_with("\xEF\xBB\xBF")) return ReadError{"unexpected byte-order mark at line 1 column 1"};
  if (const void* nul = std::memchr(begin, '\0', text.size()))
    return ReadError{"unexpected NUL byte" + where(begin, static_cast<const char*>(nul) + 1)};
  Cursor cursor{begin, begin, end};
  Reader reader(cursor, Slot{want_of(root_kind), root, &schema, append});
  try {
    if (Json::sax_parse(CursorIterator(&cursor), CursorIterator(), &reader)) return std::nullopt;
  } catch (const std::exception& e) {
    return ReadError{e.what()};
  }
  return reader.error().value_or(ReadError{"unreadable JSON text"});
}

void write_record(std::string& out, const void* record, const Schema& schema) {
  void* mutable_record = const_cast<void*>(record);  // locate only finds the member; nothing is changed
  out += '{';
  bool first = true;
  for (const Field& field : schema.fields) {
    if (!first) out += ',';
    first = false;
    write_string(out, field.key);
    out += ':';
    write_field(out, field, field.locate(mutable_record));
  }
  const Json* others = schema.other_keys ? schema.other_keys(mutable_record) : nullptr;
  if (others && others->is_object()) {
    for (const auto& [key, value] : others->items()) {
      if (!first) out += ',';
      first = false;
      write_string(out, key);
      out += ':';
      write_value(out, value);
    }
  }
  out += '}';
}

}  // namespace detail
}  // namespace velmora::strict_json
