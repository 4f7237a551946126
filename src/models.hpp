#pragma once

// The platform's records, their strict readers and their JSON forms.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace velmora {

// The signed-in user, as "/auth/oauth2/userinfo" answers it: five known keys and
// every other member of the answer (keys in byte order, the last repeat winning).
struct UserInfo {
  std::string user_id;                    // userId
  std::optional<std::string> username;    // username
  std::optional<std::string> first_name;  // firstName
  std::optional<std::string> last_name;   // lastName
  std::optional<std::string> type;        // type
  nlohmann::json other_keys = nlohmann::json::object();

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

}  // namespace velmora
