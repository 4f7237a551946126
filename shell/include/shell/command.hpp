#pragma once

// A command invoked by the page, the answerer of its call, and the argument reader.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app_handle.hpp"

namespace velmora::shell {

// Answers one call of the page, from any thread; only the first answer counts.
// An answer to a page that has reloaded since the call is dropped.
class Responder {
 public:
  virtual ~Responder() = default;
  // json_text: the answer as compact JSON text. Text that is not JSON rejects the call instead.
  virtual void resolve(std::string json_text) = 0;
  // json_text: the reason as JSON text (a JSON string for a command error).
  virtual void reject(std::string json_text) = 0;

  // Rejects with a plain text, sent as one JSON string.
  void reject_text(std::string_view text) { reject(nlohmann::json(std::string(text)).dump()); }
};

struct Invocation {
  std::string name;     // the command, or "module.operation" for a platform operation
  nlohmann::json args;  // the page's JSON object of arguments
  App app;
  std::shared_ptr<Responder> responder;
};

// Called on the main thread for each command; true when the name was taken
// (the answer then comes from the command, at once or later), false otherwise:
// the shell then rejects the call with not_found_error.
using CommandHandler = std::function<bool(Invocation&)>;

// The shell's own refusal texts.
inline std::string not_found_error(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

inline std::string argument_error(std::string_view command, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(why);
}

namespace detail {
template <class T>
struct ArgType;
template <>
struct ArgType<std::string> {
  static constexpr std::string_view name = "a string";
  static bool fits(const nlohmann::json& v) { return v.is_string(); }
};
template <>
struct ArgType<bool> {
  static constexpr std::string_view name = "a boolean";
  static bool fits(const nlohmann::json& v) { return v.is_boolean(); }
};
template <>
struct ArgType<std::int64_t> {
  static constexpr std::string_view name = "an integer";
  static bool fits(const nlohmann::json& v) {
    return v.is_number_integer() && (!v.is_number_unsigned() || v.get<std::uint64_t>() <= INT64_MAX);
  }
};
template <>
struct ArgType<std::uint64_t> {
  static constexpr std::string_view name = "an unsigned integer";
  static bool fits(const nlohmann::json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  }
};
template <>
struct ArgType<double> {
  static constexpr std::string_view name = "a number";
  static bool fits(const nlohmann::json& v) { return v.is_number(); }
};
// Any JSON value: only its presence is checked; the caller's own reader decides the rest.
template <>
struct ArgType<nlohmann::json> {
  static constexpr std::string_view name = "a JSON value";
  static bool fits(const nlohmann::json&) { return true; }
};
}  // namespace detail

// Reads the argument `key` of a call as T (std::string, bool, std::int64_t,
// std::uint64_t, double, or nlohmann::json for any value). A missing key, or a
// value of another JSON type, gives the shell's argument error naming the key
// and the command. Keys the command does not read are ignored.
template <class T>
std::expected<T, std::string> arg(const Invocation& call, std::string_view key) {
  const auto& args = call.args;
  auto it = args.is_object() ? args.find(std::string(key)) : args.end();
  if (!args.is_object() || it == args.end())
    return std::unexpected(argument_error(call.name, key, "missing"));
  if (!detail::ArgType<T>::fits(*it)) {
    return std::unexpected(
        argument_error(call.name, key, "expected " + std::string(detail::ArgType<T>::name)));
  }
  return it->template get<T>();
}

}  // namespace velmora::shell
