#include "dashboard.hpp"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/text_encoding.hpp"

namespace velmora {
namespace {

constexpr std::chrono::seconds kTimetableSpan{172'800};   // two days
constexpr std::chrono::seconds kHomeworkSpan{1'209'600};  // fourteen days

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

// The timetable filter; a nlohmann::json object writes its keys in byte order.
std::string timetable_body(std::string_view group_id, const std::string& start, const std::string& end) {
  const nlohmann::json body = {
      {"crossDateFilter", false},
      {"endTime", end},
      {"groupExternalIds", nlohmann::json::array()},
      {"groupIds", nlohmann::json::array({group_id})},
      {"groupNames", nlohmann::json::array()},
      {"startTime", start},
      {"teacherIds", nlohmann::json::array()},
      {"union", false},
  };
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One diagnostic at once, so lines of tasks running together do not interleave. It is
// bounded as a whole: a chat-room line ends with the platform's answer, on every poll.
void write_line(std::ostream& out, std::initializer_list<std::string_view> parts) {
  out << shell::line_to_write(parts);
  out.flush();
}

}  // namespace

std::string status_text(std::uint16_t status) { return fmt::format("{} {}", status, reason_phrase(status)); }

Result<std::optional<Course>> fetch_next_course(const PelmoClient& client, std::string_view structure_id,
                                                std::string_view group_id,
                                                const std::function<LocalTime()>& now) {
  const auto time = std::chrono::floor<std::chrono::seconds>(now());
  const std::string start = format_local_date_time(time);
  const std::string end = format_local_date_time(time + kTimetableSpan);
  const std::string path = fmt::format("/edt/structures/{}/common/courses/{}/{}", structure_id, start, end);
  auto body = client.fetch(PlatformRequest::post_json(path, timetable_body(group_id, start, end)),
                           "Impossible de récupérer l'emploi du temps");
  if (!body) return fail(std::move(body.error()));
  auto courses = parse_courses(*body).value_or(std::vector<Course>{});
  std::ranges::stable_sort(courses, {}, &Course::start_date);
  // The start text is now: the first course not yet ended is in progress or next.
  const auto next = std::ranges::find_if(courses, [&](const Course& c) { return c.end_date >= start; });
  if (next == courses.end()) return std::nullopt;
  return std::move(*next);
}

Result<std::vector<Homework>> fetch_homework(const PelmoClient& client, std::string_view structure_id,
                                             const std::function<LocalTime()>& now) {
  const auto today = std::chrono::floor<std::chrono::days>(now());
  const std::string path = fmt::format("/diary/homeworks/own/{}/{}/{}", format_local_date(today),
                                       format_local_date(today + kHomeworkSpan), structure_id);
  auto body = client.fetch(PlatformRequest::get(path), "Impossible de récupérer les devoirs");
  if (!body) return fail(std::move(body.error()));
  auto homework = parse_homework(*body).value_or(std::vector<Homework>{});
  std::ranges::stable_sort(homework, {}, &Homework::due_date);
  return homework;
}

Result<std::vector<TimelineNotification>> fetch_notifications(const PelmoClient& client) {
  auto body = client.fetch(PlatformRequest::get("/timeline/lastNotifications?page=0"),
                           "Impossible de récupérer les notifications");
  if (!body) return fail(std::move(body.error()));
  auto timeline = parse_timeline(*body);
  if (!timeline) return fail(std::move(timeline.error()));
  return std::move(timeline->results);
}

std::vector<ChatRoom> fetch_chat_rooms(const PelmoClient& client, std::ostream& diagnostics) {
  static constexpr std::string_view kPath = "/chat/rooms";
  const auto url = client.base_url().join(kPath);
  if (!url) return {};
  write_line(diagnostics, {"[chat] GET ", url->to_string_without_user_info()});
  const auto response = client.send(PlatformRequest::get(std::string(kPath)), ReadBody::Always);
  if (!response) return {};
  const std::uint16_t status = response->status;
  if (status == 401) {
    write_line(diagnostics, {"[chat] -> 401 (session non authentifiée pour /chat/rooms)"});
    return {};
  }
  const std::string text = shell::decode_utf8_lossy(response->body);
  if (status < 200 || status > 299) {
    write_line(diagnostics, {fmt::format("[chat] -> {}: ", status_text(status)), text});
    return {};
  }
  auto rooms = parse_chat_rooms(text);
  if (!rooms) {
    const auto* network = rooms.error().get<AppError::Network>();
    write_line(diagnostics,
               {fmt::format("[chat] -> {} mais réponse illisible ({}) — corps: ", status_text(status),
                            network ? network->text : rooms.error().message()),
                text});
    return {};
  }
  write_line(diagnostics,
             {fmt::format("[chat] -> {}, {} salon(s) : ", status_text(status), rooms->size()), text});
  return std::move(*rooms);
}

Result<Dashboard> fetch_dashboard(const SessionState& state, const std::function<LocalTime()>& now,
                                  std::ostream& diagnostics) {
  auto client = state.client();
  if (!client) return fail(AppError::no_session());
  const auto session = state.current();
  if (!session) return fail(AppError::no_session());
  const auto structure_id = session->user.structure_id();
  const auto group_id = session->user.group_id();

  Dashboard dashboard;
  if (structure_id && group_id) {
    if (auto next = fetch_next_course(*client, *structure_id, *group_id, now))
      dashboard.next_course = std::move(*next);
  }
  if (structure_id) {
    if (auto homework = fetch_homework(*client, *structure_id, now))
      dashboard.homework = std::move(*homework);
  }
  if (auto notifications = fetch_notifications(*client)) dashboard.notifications = std::move(*notifications);
  dashboard.chat_rooms = fetch_chat_rooms(*client, diagnostics);
  return dashboard;
}

}  // namespace velmora
