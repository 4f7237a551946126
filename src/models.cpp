/*
 * Gives the strict JSON reader and writer a schema for each platform record, pairing every member
 * with the key the platform uses. Thin readers then turn a whole answer into a record or list, and
 * a failed read becomes a Network error. The writers produce the compact JSON handed to the page:
 * the dashboard is assembled by hand from per-record writes, and the theme is written directly.
 * Dashboard and theme texts stay within page_text_bounds; the user record is written without
 * bounds.
 */
#include "models.hpp"

#include <initializer_list>

#include "strict_json.hpp"

namespace velmora::strict_json {

// Each schema_of specialisation builds its table once, in a function-local static whose first
// initialisation is thread-safe, and later calls return the same reference. The quoted names are
// the keys as each answer spells them, so camelCase, snake_case and the hyphen in event-type all
// stand as written.
template <>
const Schema& schema_of<UserInfo>() {
  // Members not listed as fields are kept in other_keys rather than refused; structure_id and
  // group_id look their ids up there.
  static const Schema schema{
      .name = "struct UserInfo",
      .fields = {field<&UserInfo::user_id>("userId"), field<&UserInfo::username>("username"),
                 field<&UserInfo::first_name>("firstName"), field<&UserInfo::last_name>("lastName"),
                 field<&UserInfo::type>("type")},
      .other_keys = keep_other_keys<&UserInfo::other_keys>,
  };
  return schema;
}

template <>
const Schema& schema_of<Course>() {
  static const Schema schema{
      .name = "struct Course",
      .fields = {field<&Course::subject_id>("subjectId"),
                 field<&Course::room_labels>("roomLabels", Presence::defaulted),
                 field<&Course::start_date>("startDate"), field<&Course::end_date>("endDate"),
                 field<&Course::teacher_ids>("teacherIds", Presence::defaulted)},
      .array_form = true,
  };
  return schema;
}

template <>
const Schema& schema_of<Homework>() {
  // Description goes through as_markup, so when written with page_text_bounds it is held to the
  // markup bound rather than the smaller text bound.
  static const Schema schema{
      .name = "struct Homework",
      .fields = {field<&Homework::id>("id"), field<&Homework::subject_id>("subject_id"),
                 field<&Homework::due_date>("due_date"),
                 as_markup(field<&Homework::description>("description")), field<&Homework::color>("color"),
                 field<&Homework::is_published>("is_published", Presence::defaulted)},
      .array_form = true,
  };
  return schema;
}

template <>
const Schema& schema_of<TimelineNotification>() {
  // Unknown members are kept here too; timeline_identity reads the platform's _id from them.
  static const Schema schema{
      .name = "struct TimelineNotification",
      .fields = {field<&TimelineNotification::type>("type"),
                 field<&TimelineNotification::event_type>("event-type"),
                 as_markup(field<&TimelineNotification::message>("message")),
                 field<&TimelineNotification::date>("date")},
      .other_keys = keep_other_keys<&TimelineNotification::other_keys>,
  };
  return schema;
}

template <>
const Schema& schema_of<TimelineResponse>() {
  static const Schema schema{
      .name = "struct TimelineResponse",
      .fields = {field<&TimelineResponse::results>("results")},
      .array_form = true,
  };
  return schema;
}

template <>
const Schema& schema_of<ChatRoom>() {
  static const Schema schema{
      .name = "struct ChatRoom",
      .fields = {field<&ChatRoom::id>("_id"), field<&ChatRoom::type>("type"),
                 field<&ChatRoom::title>("title"), field<&ChatRoom::name>("name"),
                 field<&ChatRoom::last_message_at>("lastMessageAt", Presence::defaulted),
                 field<&ChatRoom::unread>("unread", Presence::defaulted)},
      .array_form = true,
  };
  return schema;
}

template <>
const Schema& schema_of<SkinResponse>() {
  static const Schema schema{
      .name = "struct SkinResponse",
      .fields = {field<&SkinResponse::skin>("skin")},
      .array_form = true,
  };
  return schema;
}

template <>
const Schema& schema_of<PelmoTheme>() {
  static const Schema schema{
      .name = "struct PelmoTheme",
      .fields = {field<&PelmoTheme::skin>("skin"), field<&PelmoTheme::header_color>("headerColor"),
                 field<&PelmoTheme::sider_color>("siderColor"),
                 field<&PelmoTheme::primary_color>("primaryColor"),
                 field<&PelmoTheme::secondary_color>("secondaryColor")},
      .array_form = true,
  };
  return schema;
}

}  // namespace velmora::strict_json

namespace velmora {
namespace {

template <class T>
Result<T> as_result(strict_json::ReadResult<T> read) {
  // A failure keeps only the reader's message, wrapped as a Network error; on success the read
  // value is moved out.
  if (!read) return fail(AppError::network(std::move(read.error().message)));
  return std::move(*read);
}

// The first key whose value is a text, or a non-empty array starting with a text.
std::optional<std::string> first_id(const strict_json::CompactJson& others,
                                    std::initializer_list<const char*> keys) {
  // Keys are tried in the order given, and a key whose value does not qualify is skipped, not
  // final. For example, structureIds as [] and structures as "s1" answers "s1", and a number under
  // every key answers none.
  for (const char* key : keys) {
    const auto value = others.member(key);
    if (!value) continue;
    if (auto text = strict_json::string_value(*value)) return text;
    if (const auto first = strict_json::first_element(*value)) {
      if (auto text = strict_json::string_value(*first)) return text;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> UserInfo::structure_id() const {
  return first_id(other_keys, {"structureIds", "structures"});
}

std::optional<std::string> UserInfo::group_id() const {
  return first_id(other_keys, {"classId", "groupsIds", "groupIds"});
}

Result<UserInfo> parse_user_info(std::string_view json_text) {
  return as_result(strict_json::read<UserInfo>(json_text));
}

// Unlike the dashboard and the theme, the user record is written without page_text_bounds.
std::string serialize_user_info(const UserInfo& user) { return strict_json::write(user); }

Result<std::vector<Course>> parse_courses(std::string_view json_text) {
  return as_result(strict_json::read_list<Course>(json_text));
}

Result<std::vector<Homework>> parse_homework(std::string_view json_text) {
  return as_result(strict_json::read_list<Homework>(json_text));
}

Result<TimelineResponse> parse_timeline(std::string_view json_text) {
  return as_result(strict_json::read<TimelineResponse>(json_text));
}

Result<std::vector<ChatRoom>> parse_chat_rooms(std::string_view text) {
  return as_result(strict_json::read_list<ChatRoom>(text));
}

std::string serialize_dashboard(const Dashboard& dashboard) {
  // Writes records comma-separated inside brackets, so an empty vector becomes [].
  const auto list = [](std::string& out, const auto& records) {
    out += '[';
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (i > 0) out += ',';
      // Each record is written with page_text_bounds, so long texts are cut before they reach the
      // page.
      out += strict_json::write(records[i], page_text_bounds);
    }
    out += ']';
  };
  // Key order is fixed. An empty dashboard gives
  // {"next_course":null,"homework":[],"notifications":[],"chat_rooms":[]}.
  std::string out = "{\"next_course\":";
  out += dashboard.next_course ? strict_json::write(*dashboard.next_course, page_text_bounds) : "null";
  out += ",\"homework\":";
  list(out, dashboard.homework);
  out += ",\"notifications\":";
  list(out, dashboard.notifications);
  out += ",\"chat_rooms\":";
  list(out, dashboard.chat_rooms);
  out += '}';
  return out;
}

Result<SkinResponse> parse_skin_response(std::string_view json_text) {
  return as_result(strict_json::read<SkinResponse>(json_text));
}

Result<PelmoTheme> parse_pelmo_theme(std::string_view json_text) {
  return as_result(strict_json::read<PelmoTheme>(json_text));
}

std::string serialize_pelmo_theme(const PelmoTheme& theme) {
  return strict_json::write(theme, page_text_bounds);
}

}  // namespace velmora
