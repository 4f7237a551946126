#pragma once

// The dashboard of the signed-in user, assembled from four platform requests
// sent one after the other; a part that cannot be fetched is left empty.

#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "clock.hpp"
#include "error.hpp"
#include "models.hpp"
#include "pelmo_client.hpp"
#include "session.hpp"

namespace velmora {

// Fails only with NoSession (nobody signed in); never changes the session.
Result<Dashboard> fetch_dashboard(const SessionState& state,
                                  const std::function<LocalTime()>& now = local_now,
                                  std::ostream& diagnostics = std::cerr);

// The course in progress, or else the next to begin, within the coming two days.
Result<std::optional<Course>> fetch_next_course(const PelmoClient& client, std::string_view structure_id,
                                                std::string_view group_id,
                                                const std::function<LocalTime()>& now = local_now);
// Homework due from today to today + 14 days, stably sorted by due_date.
Result<std::vector<Homework>> fetch_homework(const PelmoClient& client, std::string_view structure_id,
                                             const std::function<LocalTime()>& now = local_now);
// Page 0 of the timeline, in the answer's order.
Result<std::vector<TimelineNotification>> fetch_notifications(const PelmoClient& client);
// Never fails: every failure gives an empty list. Writes "[chat]" lines.
std::vector<ChatRoom> fetch_chat_rooms(const PelmoClient& client, std::ostream& diagnostics = std::cerr);

// "200 OK", "404 Not Found", "599 <unknown status code>".
std::string status_text(std::uint16_t status);

}  // namespace velmora
