/*
 * Decides which dashboard changes become desktop notifications, and with what text. Each notify_
 * function takes the shared PollerState and always records what it has seen first: homework ids,
 * timeline identities, the reminded course start and unread counts per room. Only after that does
 * it return early for quiet time, the first run or a preference switched off. As a result the
 * first poll only seeds the state, and anything seen while silent is never announced later. Small
 * parsers read the quiet-hour and course times, and GLib supplies the UTF-8 upper-casing and
 * decoding used by the text helpers.
 */
#include "notify_rules.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

namespace velmora {

namespace {

// Minutes since midnight of an "%H:%M" text (one- or two-digit hour), or none.
std::optional<int> parse_time_of_day(std::string_view text) {
  // The colon must be at index 1 or 2 with exactly two digits after it. "7:30" gives 450; ":30",
  // "123:00" and "07:5" give none.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3)
    return std::nullopt;
  auto number = [](std::string_view digits) -> std::optional<int> {
    int value = 0;
    // Every byte is checked first, so a sign or stray character fails the whole part instead of
    // from_chars reading only a prefix.
    if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
  };
  const auto hours = number(text.substr(0, colon));
  const auto minutes = number(text.substr(colon + 1));
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  return *hours * 60 + *minutes;
}

// A local date and time written "%Y-%m-%dT%H:%M:%S", nothing more.
std::optional<LocalTime> parse_local_date_time(std::string_view text) {
  using namespace std::chrono;
  // Only the exact 19-character layout is accepted; fractions, offsets or a space in place of the
  // T give none.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  auto field = [&](std::size_t at, std::size_t length) -> std::optional<int> {
    int value = 0;
    const char* begin = text.data() + at;
    const char* end = begin + length;
    if (!std::all_of(begin, end, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::from_chars(begin, end, value);
    return value;
  };
  const auto y = field(0, 4), mo = field(5, 2), d = field(8, 2), h = field(11, 2), mi = field(14, 2),
             s = field(17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // date.ok rejects calendar-impossible days such as a 30th of February, and a seconds value of 60
  // is refused.
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  return LocalTime{local_days{date} + hours{*h} + minutes{*mi} + seconds{*s}};
}

// Code points outside this set stop trim_white_space at that end.
bool is_white_space(gunichar c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

struct KindRule {
  std::array<std::string_view, 3> keywords;
  TimelineKind kind;
};

// Rules are tried in array order and the first keyword found wins, so a text containing both
// HOMEWORK and NOTE counts as Homework.
constexpr std::array<KindRule, 5> kind_rules{{
    {{"MESSAGERIE", "CONVERSATION"}, TimelineKind::Messages},
    {{"CAHIER", "HOMEWORK", "DIARY"}, TimelineKind::Homework},
    {{"EDT", "COURSE", "EMPLOIDUTEMPS"}, TimelineKind::Schedule},
    {{"NOTE", "COMPETENCES"}, TimelineKind::Grades},
    {{"VISIO", "BBB"}, TimelineKind::Videoconference},
}};

struct KindPresentation {
  const char* title;
  bool NotificationPreferences::*switch_;
};

// Announcements, and any value the switch does not list, get the announcement title and the
// announcements switch.
KindPresentation presentation(TimelineKind kind) {
  switch (kind) {
    case TimelineKind::Messages:
      return {"💬 Nouveau message", &NotificationPreferences::messages};
    case TimelineKind::Homework:
      return {"📚 Devoirs", &NotificationPreferences::homework};
    case TimelineKind::Schedule:
      return {"🗓️ Emploi du temps", &NotificationPreferences::schedule};
    case TimelineKind::Grades:
      return {"📝 Nouvelle note", &NotificationPreferences::grades};
    case TimelineKind::Videoconference:
      return {"🎥 Visioconférence", &NotificationPreferences::videoconference};
    case TimelineKind::Announcements:
      break;
  }
  return {"📣 Annonce", &NotificationPreferences::announcements};
}

}  // namespace

bool is_quiet_time(const QuietHours& quiet_hours, const std::function<LocalTime()>& now) {
  using namespace std::chrono;
  if (!quiet_hours.enabled) return false;
  const auto start = parse_time_of_day(quiet_hours.start);
  const auto end = parse_time_of_day(quiet_hours.end);
  if (!start || !end) return false;
  const LocalTime local = now();
  const auto time_of_day = local - floor<days>(local);
  const auto start_at = minutes{*start}, end_at = minutes{*end};
  // With start 22:00 and end 07:00, start_at is 1320 and end_at is 420, so 06:59 (419) is quiet
  // and 07:00 is not. Equal start and end give an empty range, which is never quiet.
  if (start_at <= end_at) return start_at <= time_of_day && time_of_day < end_at;
  return time_of_day >= start_at || time_of_day < end_at;
}

void show_notification(const shell::App& app, const std::string& title, const std::string& body) {
  (void)app->notify(title, body);
}

std::vector<Homework> take_new_homework(const std::vector<Homework>& homework,
                                        std::unordered_set<std::int64_t>& seen) {
  std::vector<Homework> fresh;
  for (const auto& item : homework) {
    // A repeated id within one list is taken only at its first occurrence.
    if (seen.insert(item.id).second) fresh.push_back(item);
  }
  return fresh;
}

void notify_new_homework(const shell::App& app, const std::vector<Homework>& homework, PollerState& state,
                         const UserPreferences& prefs, bool quiet, bool first_run) {
  // Ids are recorded before the silence checks, so homework that arrives on the first run or in
  // quiet time is never announced afterwards.
  const auto fresh = take_new_homework(homework, state.seen_homework);
  if (first_run || quiet || fresh.empty() || !prefs.notifications.homework) return;
  // At most three are shown one by one; five fresh items give three notifications and then "+2".
  for (std::size_t i = 0; i < fresh.size() && i < 3; ++i) {
    show_notification(app, "📚 Nouveau devoir",
                      fresh[i].subject_id.value_or("Devoir") + " — " + fresh[i].description);
  }
  if (fresh.size() >= 4) {
    show_notification(app, "📚 Nouveaux devoirs",
                      "+" + std::to_string(fresh.size() - 3) + " autres devoirs ajoutés");
  }
}

TimelineKind timeline_kind(std::string_view type, std::string_view event_type) {
  const std::string text = unicode_upper(std::string(type) + " " + std::string(event_type));
  for (const auto& rule : kind_rules) {
    for (auto keyword : rule.keywords) {
      // Rules with fewer than three keywords leave the rest empty, and an empty keyword would
      // match every text through find, so it is skipped.
      if (!keyword.empty() && text.find(keyword) != std::string::npos) return rule.kind;
    }
  }
  return TimelineKind::Announcements;
}

std::string timeline_identity(const TimelineNotification& notification) {
  if (const auto id = notification.other_keys.member("_id")) {
    if (auto text = strict_json::string_value(*id)) return *std::move(text);
  }
  // An _id that is not a text falls back to message-date, where the date is the value's compact
  // JSON text. With neither message nor date the identity is "-", so all such entries count as
  // one.
  const std::string date = notification.date ? notification.date->text() : "";
  return notification.message.value_or("") + "-" + date;
}

void notify_timeline(const shell::App& app, const std::vector<TimelineNotification>& notifications,
                     PollerState& state, const UserPreferences& prefs, bool quiet, bool first_run) {
  for (const auto& notification : notifications) {
    // The insert runs before quiet and first_run are checked, so the identity is recorded even
    // when nothing is shown.
    if (!state.seen_notifications.insert(timeline_identity(notification)).second || quiet || first_run) {
      continue;
    }
    const auto shown =
        presentation(timeline_kind(notification.type.value_or(""), notification.event_type.value_or("")));
    // Each kind's preference switch is read through the member pointer given by presentation.
    if (!(prefs.notifications.*shown.switch_)) continue;
    show_notification(app, shown.title,
                      clean_timeline_message(notification.message.value_or("Nouvelle notification Velmora")));
  }
}

void notify_course_reminder(const shell::App& app, const Dashboard& dashboard, PollerState& state,
                            const UserPreferences& prefs, bool quiet, bool first_run,
                            const std::function<LocalTime()>& now) {
  using namespace std::chrono;
  if (!dashboard.next_course) return;
  const Course& course = *dashboard.next_course;
  // Each start time is reminded at most once; the state keeps it even when the reminder was
  // silenced.
  if (state.last_course_reminder == course.start_date) return;
  const auto start = parse_local_date_time(course.start_date);
  if (!start) return;
  // Integer division truncates toward zero. A start 5 min 59 s away gives 5 and is reminded, and a
  // start 50 s past gives 0 and still counts; only a full minute past gives -1.
  const auto minutes_left = duration_cast<seconds>(*start - now()).count() / 60;
  if (minutes_left < 0 || minutes_left > 5) return;
  state.last_course_reminder = course.start_date;
  if (quiet || first_run || !prefs.notifications.schedule) return;
  // With no room label the body ends in a space, which the trim removes, e.g. "Maths " becomes
  // "Maths".
  const std::string room = course.room_labels.empty() ? "" : course.room_labels.front();
  const std::string body = course.subject_id.value_or("Cours") + " " + room;
  show_notification(app, "🎥 Cours dans 5 minutes", std::string(trim_white_space(body)));
}

void notify_unread_messages(const shell::App& app, const std::vector<ChatRoom>& rooms, PollerState& state,
                            const UserPreferences& prefs, bool quiet, bool first_run) {
  for (const auto& room : rooms) {
    // A room seen for the first time starts from 0, so its whole unread count counts as the rise.
    auto [entry, inserted] = state.unread_by_room.try_emplace(room.id, 0);
    const std::int64_t old = entry->second;
    entry->second = room.unread;
    // Wrapping subtraction: counts are platform data and may be extreme.
    const auto rise =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(room.unread) - static_cast<std::uint64_t>(old));
    // A falling count gives a negative rise and no notification, but the new count is still
    // stored.
    if (quiet || first_run || !prefs.notifications.messages || rise <= 0) continue;
    // The name wins over the title, then a fixed label.
    const std::string label = room.name ? *room.name : room.title ? *room.title : "Conversation";
    show_notification(app, "💬 " + label,
                      rise == 1 ? "Nouveau message" : std::to_string(rise) + " nouveaux messages");
  }
}

std::string clean_timeline_message(std::string_view message) {
  std::string result;
  bool inside = false;
  // Works byte by byte: a lone '>' is dropped, and an unclosed '<' drops everything after it.
  // "<p>Hi</p>" becomes "Hi".
  for (const char c : message) {
    if (c == '<') {
      inside = true;
    } else if (c == '>') {
      inside = false;
    } else if (!inside) {
      result += c;
    }
  }
  // The trimmed view points into the local result, so it is copied into the returned string.
  return std::string(trim_white_space(result));
}

std::string unicode_upper(std::string_view text) {
  // g_utf8_strup allocates, and the unique_ptr frees it with g_free. If it returns null, the text
  // is returned unchanged.
  std::unique_ptr<gchar, decltype(&g_free)> upper(g_utf8_strup(text.data(), static_cast<gssize>(text.size())),
                                                  &g_free);
  return upper ? std::string(upper.get()) : std::string(text);
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const gunichar c = g_utf8_get_char_validated(text.data(), static_cast<gssize>(text.size()));
    // An invalid or incomplete sequence (-1 or -2) ends trimming at the front instead of being
    // skipped.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !is_white_space(c)) break;
    text.remove_prefix(static_cast<std::size_t>(g_utf8_next_char(text.data()) - text.data()));
  }
  while (!text.empty()) {
    // Steps back to the start of the last character, so a multi-byte space is removed whole.
    const char* last = g_utf8_find_prev_char(text.data(), text.data() + text.size());
    if (!last) break;
    const gunichar c = g_utf8_get_char_validated(last, text.data() + text.size() - last);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !is_white_space(c)) break;
    text.remove_suffix(static_cast<std::size_t>(text.data() + text.size() - last));
  }
  return text;
}

}  // namespace velmora
