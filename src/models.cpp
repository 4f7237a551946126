#include "models.hpp"

#include <initializer_list>

#include "strict_json.hpp"

namespace velmora::strict_json {

template <>
const Schema& schema_of<UserInfo>() {
  static const Schema schema{
      .name = "struct UserInfo",
      .fields = {field<&UserInfo::user_id>("userId"), field<&UserInfo::username>("username"),
                 field<&UserInfo::first_name>("firstName"), field<&UserInfo::last_name>("lastName"),
                 field<&UserInfo::type>("type")},
      .other_keys = keep_other_keys<&UserInfo::other_keys>,
  };
  return schema;
}

}  // namespace velmora::strict_json

namespace velmora {
namespace {

template <class T>
Result<T> as_result(strict_json::ReadResult<T> read) {
  if (!read) return fail(AppError::network(std::move(read.error().message)));
  return std::move(*read);
}

// The first key whose value is a text, or a non-empty array starting with a text.
std::optional<std::string> first_id(const nlohmann::json& others, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto it = others.find(key);
    if (it == others.end()) continue;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_array() && !it->empty() && it->front().is_string()) return it->front().get<std::string>();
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

std::string serialize_user_info(const UserInfo& user) { return strict_json::write(user); }

}  // namespace velmora
