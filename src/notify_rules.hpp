#pragma once

// The desktop notifications of the background services: which dashboard changes
// to announce, with which texts, and when to keep quiet.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "clock.hpp"
#include "config.hpp"
#include "models.hpp"
#include "poller.hpp"
#include "shell/app_handle.hpp"

namespace velmora {

// True when quiet hours are enabled and now lies in [start, end), across midnight
// when start is later than end; a start or end that is not "%H:%M" never applies.
bool is_quiet_time(const QuietHours& quiet_hours, const std::function<LocalTime()>& now = local_now);

// The one way the background services show a desktop notification; failures are dropped.
void show_notification(const shell::App& app, const std::string& title, const std::string& body);

// Records every id in seen; answers the items not seen before, in list order.
std::vector<Homework> take_new_homework(const std::vector<Homework>& homework,
                                        std::unordered_set<std::int64_t>& seen);

void notify_new_homework(const shell::App& app, const std::vector<Homework>& homework, PollerState& state,
                         const UserPreferences& prefs, bool quiet, bool first_run);
void notify_timeline(const shell::App& app, const std::vector<TimelineNotification>& notifications,
                     PollerState& state, const UserPreferences& prefs, bool quiet, bool first_run);
void notify_course_reminder(const shell::App& app, const Dashboard& dashboard, PollerState& state,
                            const UserPreferences& prefs, bool quiet, bool first_run,
                            const std::function<LocalTime()>& now = local_now);
void notify_unread_messages(const shell::App& app, const std::vector<ChatRoom>& rooms, PollerState& state,
                            const UserPreferences& prefs, bool quiet, bool first_run);

enum class TimelineKind { Messages, Homework, Schedule, Grades, Videoconference, Announcements };

// The kind of a timeline notification, by keyword in its upper-cased type and event type.
TimelineKind timeline_kind(std::string_view type, std::string_view event_type);

// What makes a timeline notification "already seen": its text "_id", else message-date.
std::string timeline_identity(const TimelineNotification& notification);

// Drops everything between "<" and ">" (and the brackets), then trims Unicode white space.
std::string clean_timeline_message(std::string_view message);

// Unicode upper case (full case mapping).
std::string unicode_upper(std::string_view text);

// Removes Unicode White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace velmora
