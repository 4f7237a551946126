#include "strict_json.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "shell/text_encoding.hpp"

namespace velmora::strict_json {

CompactJson compact_json_of_written_text(std::string text);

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

// The most a message quotes of one text read (a value, a key, the last token), its count of
// bytes left out included. The page shows such messages too, and a proxy's own page may be
// the text read: the quote is cleared of proxy credentials as every line is.
constexpr std::size_t kQuotedBytes = 256;

std::string bounded_quote(std::string_view text) { return shell::bounded_text({text}, kQuotedBytes); }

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

// Straight into `out`: a large kept value is not written twice.
void write_value(std::string& out, const Json& value) {
  nlohmann::detail::serializer<Json> serializer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                Json::error_handler_t::replace);
  serializer.dump(value, false, false, 0);
}

// A text the lexer has read, so well-formed UTF-8: most need no escape and are copied as they are.
void write_read_string(std::string& out, std::string_view text) {
  const bool plain = std::ranges::none_of(
      text, [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
  if (!plain) return write_string(out, text);
  out += '"';
  out += text;
  out += '"';
}

// The next byte of an object key as the writer escaped it (it escapes only the
// quote, the backslash and control characters), or -1 at the closing quote.
int key_byte(const char*& p) {
  const char c = *p++;
  if (c == '"') return -1;
  if (c != '\\') return static_cast<unsigned char>(c);
  switch (const char escape = *p++) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'u': {
      int code = 0;
      for (int i = 0; i < 4; ++i) {
        const char digit = *p++;
        code = code * 16 + (digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10);
      }
      return code;
    }
    default:
      return static_cast<unsigned char>(escape);
  }
}

// Byte order of two written keys' values (a key that is the start of another comes first).
bool key_less(const char* a, const char* b) {
  ++a;
  ++b;
  for (;;) {
    const int x = key_byte(a);
    const int y = key_byte(b);
    if (x != y) return x < y;
    if (x < 0) return false;
  }
}

// Where the value written at `at` ends.
std::size_t value_end(std::string_view text, std::size_t at) {
  const char first = text[at];
  if (first == '"') {
    for (++at; text[at] != '"'; ++at)
      if (text[at] == '\\') ++at;
    return at + 1;
  }
  if (first == '{' || first == '[') {
    std::size_t depth = 0;
    for (;; ++at) {
      const char c = text[at];
      if (c == '"') {
        at = value_end(text, at) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return at + 1;
      }
    }
  }
  while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']') ++at;
  return at;
}

// A kept object or array being read, written as it comes. An object's members are
// set down in reading order, each remembered by where it starts; `finish` puts them
// in key order and keeps the last of repeated keys.
class KeptText {
 public:
  explicit KeptText(bool array = false) : array_(array) {
    if (array) text_ = "[";
  }

  void begin_member(std::string_view key) {
    if (!starts_.empty()) text_ += ',';
    starts_.push_back(text_.size());
    write_read_string(text_, key);
    text_ += ':';
  }
  void begin_element() {
    if (text_.size() > 1) text_ += ',';
  }
  // Where the value of the member or element just begun is written.
  std::string& out() { return text_; }

  std::string finish() {
    if (array_) {
      text_ += ']';
      return std::move(text_);
    }
    const std::size_t count = starts_.size();
    if (count == 0) return "{}";
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto key = [&](std::size_t member) { return text_.data() + starts_[member]; };
    // Stable: repeated keys stay in reading order, so the last of each run wins.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return key_less(key(a), key(b)); });
    std::string object;
    object.reserve(text_.size() + 2);
    object += '{';
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t member = order[i];
      if (i + 1 < count && !key_less(key(member), key(order[i + 1]))) continue;
      if (object.size() > 1) object += ',';
      const std::size_t end = member + 1 < count ? starts_[member + 1] - 1 : text_.size();
      object.append(text_, starts_[member], end - starts_[member]);
    }
    object += '}';
    return object;
  }

 private:
  bool array_;
  std::string text_;
  std::vector<std::size_t> starts_;
};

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
  kept,     // any value, written into the innermost kept text (null stays null)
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
  void* target;  // kept frames: the std::optional<CompactJson> to fill, or null for the enclosing kept text
  const Schema* schema = nullptr;
  void* (*append)(void*) = nullptr;
  std::uint64_t seen = 0;    // record_object: bit i set when field i was met
  std::size_t position = 0;  // record_array: the next field
  // record_object with unique_keys: the keys met that no field names
  std::vector<std::string> other_keys_seen = {};
  // kept frames, and record_object with other_keys: the value being written
  KeptText kept = KeptText();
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

  // As the writer writes it.
  void write(std::string& out) const {
    switch (type) {
      case Json::value_t::boolean:
        out += flag ? "true" : "false";
        return;
      case Json::value_t::number_integer:
        fmt::format_to(std::back_inserter(out), "{}", signed_value);
        return;
      case Json::value_t::number_unsigned:
        fmt::format_to(std::back_inserter(out), "{}", unsigned_value);
        return;
      case Json::value_t::number_float:
        write_value(out, Json(real));
        return;
      case Json::value_t::string:
        write_read_string(out, *text);
        return;
      default:
        out += "null";
        return;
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
        return fmt::format("floating point `{}`", bounded_quote(*raw));
      case Json::value_t::string:
        return "string " + Json(bounded_quote(*text)).dump(-1, ' ', false, Json::error_handler_t::replace);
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
  // A number too large for a double is refused by the lexer itself.
  bool number_float(double value, const std::string& text) {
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
    // Drop the library's "[json.exception.parse_error.101] " tag, keep its words. They end
    // with the last token read, which may be long or a cut UTF-8 sequence.
    std::string_view message = e.what();
    if (const auto tag_end = message.find("] "); message.starts_with('[') && tag_end != message.npos)
      message.remove_prefix(tag_end + 2);
    error_ = ReadError{bounded_quote(message)};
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
  bool too_many_entries() {
    return fail(fmt::format("invalid length: more than {} elements in all sequences", max_list_entries));
  }
  // Every value counts, whatever becomes of it.
  bool count_value() {
    if (++values_ <= max_values) return true;
    return fail(fmt::format("invalid length: more than {} values in all", max_values));
  }
  bool take_slot(Slot& slot);
  bool scalar(Scalar value);
  bool start(bool array);
  bool end();
  void begin_skipping() { cursor_.skipping = true; }

  Cursor& cursor_;
  Slot pending_;  // the slot of the next value in an object (or of the root)
  std::vector<Frame> stack_;
  std::size_t depth_ = 0;
  std::size_t skip_depth_ = 0;    // open containers inside a skipped value
  std::size_t list_entries_ = 0;  // elements of record and text lists read so far
  std::size_t values_ = 0;        // values of any kind read so far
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
      if (++list_entries_ > max_list_entries) return too_many_entries();
      slot = Slot{Want::record, frame.append(frame.target), frame.schema, nullptr};
      return true;
    case FrameType::text_list:
      if (++list_entries_ > max_list_entries) return too_many_entries();
      slot = Slot{Want::text, &static_cast<std::vector<std::string>*>(frame.target)->emplace_back()};
      return true;
    case FrameType::kept_array:
      frame.kept.begin_element();
      slot = Slot{Want::kept};
      return true;
    case FrameType::record_object:
    case FrameType::kept_object:
      break;
  }
  return true;
}

bool Reader::scalar(Scalar value) {
  if (!count_value()) return false;
  if (skip_depth_ > 0) return true;
  Slot slot;
  if (!take_slot(slot)) return false;
  const auto type = value.type;
  switch (slot.want) {
    case Want::skipped:
      cursor_.skipping = false;
      return true;
    case Want::kept:
      value.write(stack_.back().kept.out());
      return true;
    case Want::optional_value: {
      auto& kept = *static_cast<std::optional<CompactJson>*>(slot.target);
      if (type == Json::value_t::null) {
        kept.reset();
      } else {
        std::string text;
        value.write(text);
        kept = compact_json_of_written_text(std::move(text));
      }
      return true;
    }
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
  if (!count_value()) return false;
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
    case Want::kept:
      stack_.push_back(Frame{.type = array ? FrameType::kept_array : FrameType::kept_object,
                             .target = slot.want == Want::kept ? nullptr : slot.target,
                             .kept = KeptText(array)});
      return true;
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
  if (stack_.back().type == FrameType::kept_object || stack_.back().type == FrameType::kept_array) {
    std::string text = stack_.back().kept.finish();
    void* const target = stack_.back().target;
    stack_.pop_back();
    if (target)
      *static_cast<std::optional<CompactJson>*>(target) = compact_json_of_written_text(std::move(text));
    else
      stack_.back().kept.out() += text;
    return true;
  }
  Frame frame = std::move(stack_.back());
  stack_.pop_back();
  if (frame.type == FrameType::record_object) {
    const auto& fields = frame.schema->fields;
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].presence == Presence::required && !(frame.seen & (std::uint64_t{1} << i)))
        return fail(fmt::format("missing field `{}`", fields[i].key));
    if (frame.schema->other_keys)
      *frame.schema->other_keys(frame.target) = compact_json_of_written_text(frame.kept.finish());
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
    frame.kept.begin_member(key);
    pending_ = Slot{Want::kept};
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
      return fail(fmt::format("duplicate field `{}`", bounded_quote(key)));
    seen.push_back(key);
  }
  if (frame.schema->other_keys) {
    frame.kept.begin_member(key);
    pending_ = Slot{Want::kept};
  } else {
    pending_ = Slot{Want::skipped};
    begin_skipping();
  }
  return true;
}

void write_text(std::string& out, std::string_view text, const Field& field, const TextBounds* bounds) {
  if (!bounds) return write_string(out, text);
  write_string(out, cut_text(text, field.markup ? bounds->markup : bounds->text));
}

void write_field(std::string& out, const Field& field, const void* member, const TextBounds* bounds) {
  switch (field.kind) {
    case Kind::text:
      write_text(out, *static_cast<const std::string*>(member), field, bounds);
      return;
    case Kind::optional_text: {
      const auto& text = *static_cast<const std::optional<std::string>*>(member);
      if (text)
        write_text(out, *text, field, bounds);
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
        write_text(out, text, field, bounds);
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
      const auto& value = *static_cast<const std::optional<CompactJson>*>(member);
      out += value ? std::string_view(value->text()) : std::string_view("null");
      return;
    }
    case Kind::record:
      detail::write_record(out, member, *field.nested(), bounds);
      return;
    case Kind::record_list:
      field.write_list(out, member, bounds);
      return;
  }
}

}  // namespace

void write_string(std::string& out, std::string_view text) { write_value(out, Json(text)); }

std::string cut_text(std::string_view text, std::size_t bound) {
  std::size_t units = 0;
  std::size_t kept = std::string_view::npos;  // bytes of the longest start that leaves room for "…"
  for (std::size_t i = 0; i < text.size();) {
    const auto sequence = shell::utf8_detail::scan_sequence(text, i);
    const bool supplementary = sequence.well_formed && sequence.length == 4;  // a surrogate pair
    units += supplementary ? 2 : 1;
    if (units >= bound && kept == std::string_view::npos) kept = i;
    if (units > bound) return std::string(text.substr(0, kept)) + "…";
    i += sequence.length;
  }
  return std::string(text);
}

CompactJson compact_json_of_written_text(std::string text) {
  text.shrink_to_fit();
  return CompactJson(CompactJson::Written{}, std::move(text));
}

CompactJson::CompactJson(const nlohmann::json& value)
    : text_(value.dump(-1, ' ', false, Json::error_handler_t::replace)) {}

std::optional<std::string_view> CompactJson::member(std::string_view key) const {
  if (!is_object()) return std::nullopt;
  std::string wanted;
  write_string(wanted, key);
  const std::string_view text = text_;
  for (std::size_t at = 1; text[at] != '}';) {
    const std::size_t key_end = value_end(text, at);
    const std::size_t end = value_end(text, key_end + 1);
    if (text.substr(at, key_end - at) == wanted) return text.substr(key_end + 1, end - key_end - 1);
    at = text[end] == ',' ? end + 1 : end;
  }
  return std::nullopt;
}

std::optional<std::string> string_value(std::string_view value) {
  if (!value.starts_with('"')) return std::nullopt;
  return Json::parse(value).get<std::string>();
}

std::optional<std::string_view> first_element(std::string_view value) {
  if (!value.starts_with('[') || value.starts_with("[]")) return std::nullopt;
  return value.substr(1, value_end(value, 1) - 1);
}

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

void write_record(std::string& out, const void* record, const Schema& schema, const TextBounds* bounds) {
  void* mutable_record = const_cast<void*>(record);  // locate only finds the member; nothing is changed
  out += '{';
  bool first = true;
  for (const Field& field : schema.fields) {
    if (!first) out += ',';
    first = false;
    write_string(out, field.key);
    out += ':';
    write_field(out, field, field.locate(mutable_record), bounds);
  }
  // The kept members are already written, in key order, between the braces of their object.
  const CompactJson* others = schema.other_keys ? schema.other_keys(mutable_record) : nullptr;
  if (others && others->is_object() && others->text().size() > 2) {
    if (!first) out += ',';
    out.append(others->text(), 1, others->text().size() - 2);
  }
  out += '}';
}

}  // namespace detail
}  // namespace velmora::strict_json
