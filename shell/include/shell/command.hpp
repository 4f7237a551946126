#pragma once

// A command invoked by the page, and the answerer of its call.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app_handle.hpp"

namespace velmora::shell {

// Answers one call of the page, from any thread; only the first answer counts.
class Responder {
 public:
  virtual ~Responder() = default;
  // json_text: the answer as compact JSON text.
  virtual void resolve(std::string json_text) = 0;
  // json_text: the reason as JSON text (a JSON string for a command error).
  virtual void reject(std::string json_text) = 0;
};

struct Invocation {
  std::string name;
  nlohmann::json args;  // the page's JSON object of arguments
  App app;
  std::shared_ptr<Responder> responder;
};

// Called on the main thread for each command; true when the name was taken.
using CommandHandler = std::function<bool(Invocation&)>;

// The shell's own refusal texts.
std::string not_found_error(std::string_view command);
std::string argument_error(std::string_view command, std::string_view key, std::string_view why);

}  // namespace velmora::shell
