#pragma once

// The platform's records, their strict readers and their JSON forms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "strict_json.hpp"

namespace velmora {

// The platform's texts as they are written for the page: at most as long as the page shows one
// (ui/src/shownText.ts). A description's or a message's markup keeps one character more than the
// page reads of it (ui/src/format.ts), so the page still sees that it was cut. Long texts then
// never reach the web process, which held on to each one it was sent until a full collection.
inline constexpr strict_json::TextBounds page_text_bounds{.text = 16 * 1024, .markup = 1024 * 1024 + 2};

// The signed-in user, as "/auth/oauth2/userinfo" answers it: five known keys and
// every other member of the answer (keys in byte order, the last repeat winning).
struct UserInfo {
  std::string user_id = {};                    // userId
  std::optional<std::string> username = {};    // username
  std::optional<std::string> first_name = {};  // firstName
  std::optional<std::string> last_name = {};   // lastName
  std::optional<std::string> type = {};        // type
  strict_json::CompactJson other_keys = {};

  // From structureIds, else structures: a text, or the first element of a
  // non-empty array when that is a text.
  std::optional<std::string> structure_id() const;
  // The same rule over classId, groupsIds, groupIds.
  std::optional<std::string> group_id() const;

  friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

// Reads a user-record answer; an unreadable one is a Network error carrying the
// reader's message.
Result<UserInfo> parse_user_info(std::string_view json_text);
// Compact JSON: the five known keys in order (absent as null), then the other keys.
std::string serialize_user_info(const UserInfo& user);

// One timetable entry; dates are the platform's local "%Y-%m-%dT%H:%M:%S" texts.
struct Course {
  std::optional<std::string> subject_id = {};  // subjectId
  std::vector<std::string> room_labels = {};   // roomLabels
  std::string start_date = {};                 // startDate
  std::string end_date = {};                   // endDate
  std::vector<std::string> teacher_ids = {};   // teacherIds

  friend bool operator==(const Course&, const Course&) = default;
};

struct Homework {
  std::int64_t id = 0;
  std::optional<std::string> subject_id = {};
  std::string due_date = {};
  std::string description = {};  // may hold HTML
  std::optional<std::string> color = {};
  bool is_published = false;

  friend bool operator==(const Homework&, const Homework&) = default;
};

// One timeline entry; every member but the four known ones (the platform's _id
// among them) is kept, keys in byte order.
struct TimelineNotification {
  std::optional<std::string> type = {};
  std::optional<std::string> event_type = {};         // event-type
  std::optional<std::string> message = {};            // may hold HTML
  std::optional<strict_json::CompactJson> date = {};  // any JSON value; null is absent
  strict_json::CompactJson other_keys = {};

  friend bool operator==(const TimelineNotification&, const TimelineNotification&) = default;
};

struct TimelineResponse {
  std::vector<TimelineNotification> results = {};
};

struct ChatRoom {
  std::string id = {};  // _id
  std::string type = {};
  std::optional<std::string> title = {};
  std::optional<std::string> name = {};
  std::int64_t last_message_at = 0;  // lastMessageAt
  std::int64_t unread = 0;

  friend bool operator==(const ChatRoom&, const ChatRoom&) = default;
};

struct Dashboard {
  std::optional<Course> next_course = {};
  std::vector<Homework> homework = {};
  std::vector<TimelineNotification> notifications = {};
  std::vector<ChatRoom> chat_rooms = {};

  friend bool operator==(const Dashboard&, const Dashboard&) = default;
};

// Readers of whole answers, all or nothing. An unreadable answer is a Network
// error carrying the reader's message.
Result<std::vector<Course>> parse_courses(std::string_view json_text);
Result<std::vector<Homework>> parse_homework(std::string_view json_text);
Result<TimelineResponse> parse_timeline(std::string_view json_text);
// Takes text already decoded from the body's bytes (ill-formed bytes replaced).
Result<std::vector<ChatRoom>> parse_chat_rooms(std::string_view text);

// The one JSON form of a dashboard: the command's answer and the event's payload, its texts
// within `page_text_bounds`.
std::string serialize_dashboard(const Dashboard& dashboard);

// The platform's "/skin" answer.
struct SkinResponse {
  std::optional<std::string> skin = {};
};

// A skin's colours, read from its "dashboard.json" and answered to the page.
struct PelmoTheme {
  std::optional<std::string> skin = {};
  std::optional<std::string> header_color = {};     // headerColor
  std::optional<std::string> sider_color = {};      // siderColor
  std::optional<std::string> primary_color = {};    // primaryColor
  std::optional<std::string> secondary_color = {};  // secondaryColor

  friend bool operator==(const PelmoTheme&, const PelmoTheme&) = default;
};

Result<SkinResponse> parse_skin_response(std::string_view json_text);
Result<PelmoTheme> parse_pelmo_theme(std::string_view json_text);
// Compact JSON: the five keys in order, absent as null, within `page_text_bounds`.
std::string serialize_pelmo_theme(const PelmoTheme& theme);

}  // namespace velmora
