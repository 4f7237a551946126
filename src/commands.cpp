/*
 * Routes the page's named commands to the session, dashboard, theme, browser, call and
 * configuration functions, and answers each with JSON. A fixed table pairs each name with whether
 * it runs on a task and a prepare function. dispatch_command finds the entry and lets prepare read
 * the arguments into a body that holds them by value. It then runs the body here or on a spawned
 * task. answer turns the body's result, its error or an escaped exception into the responder's
 * resolve or reject.
 */
#include "commands.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "browser.hpp"
#include "calls.hpp"
#include "dashboard.hpp"
#include "platform/credential_store.hpp"
#include "theme.hpp"

namespace velmora {

std::optional<SessionInfo> current_session(const SessionState& state) { return state.current(); }

Result<Dashboard> get_dashboard(const SessionState& state) { return fetch_dashboard(state); }

// Setting the indicator to no call is how the ringing call is dismissed.
void dismiss_incoming_call(const shell::App& app) { set_call_indicator(app, std::nullopt); }

Result<UserPreferences> get_preferences() { return load_preferences(); }

Result<void> save_preferences(const UserPreferences& preferences) { return write_preferences(preferences); }

Result<EstablishmentConfig> get_establishment_config() { return load_establishment_config(); }

Result<void> save_establishment_config(const EstablishmentConfig& config) {
  return write_establishment_config(config);
}

namespace {

// A command whose arguments are taken: runs the body and gives its JSON answer.
using Body = std::function<Result<std::string>()>;
// Takes the arguments of a call, or gives the shell's argument error.
using Prepare = std::expected<Body, std::string> (*)(const shell::Invocation& call);

// One row of the table: the name matched against the invocation, whether the body goes to a
// spawned task, and the function that reads the arguments.
struct Command {
  std::string_view name;
  bool asynchronous;
  Prepare prepare;
};

// The JSON answer of commands that return nothing, and of a session query that finds none.
constexpr const char* kNull = "null";

std::string optional_session_json(const std::optional<SessionInfo>& info) {
  return info ? serialize_session_info(*info) : kNull;
}

// A call with no app, or whose app manages no SessionState, is refused with a message naming the
// command before any body is built. The shared pointer is copied into each body, so the state
// outlives the invocation for as long as a task needs it.
std::expected<std::shared_ptr<SessionState>, std::string> session_state(const shell::Invocation& call) {
  auto state = call.app ? call.app->state<SessionState>() : nullptr;
  if (!state) return std::unexpected("état SessionState non géré (commande `" + call.name + "`)");
  return state;
}

// `preferences` and `config` go through the configuration readers, which take
// what the files take; anything else is the shell's argument error.
template <class Record>
std::expected<Record, std::string> record_arg(
    const shell::Invocation& call, std::string_view key,
    std::expected<Record, std::string> (*read)(const nlohmann::json&)) {
  auto value = shell::arg<nlohmann::json>(call, key);
  if (!value) return std::unexpected(value.error());
  // A record the schema rejects is wrapped in the shell's argument error naming the command and
  // key, so the page sees it like any other bad argument.
  auto record = read(*value);
  if (!record) return std::unexpected(shell::argument_error(call.name, key, record.error()));
  return *record;
}

// Maps a body without a value to the JSON null answer and passes its error on unchanged.
Result<std::string> null_answer(const Result<void>& done) {
  if (!done) return fail(done.error());
  return kNull;
}

// Each prepare reads every argument before it returns a body, so a missing one rejects the call
// without side effects. The first eight entries run on a spawned task, the last five on the
// calling thread. Names are all distinct.
const std::array<Command, 13> kCommands =
    {
        {
            {"login", true,
             [](const shell::Invocation& call) -> std::expected<Body, std::string> {
               auto state = session_state(call);
               if (!state) return std::unexpected(state.error());
               // Arguments are read in order, and the first one that fails decides the error.
               auto server_url = shell::arg<std::string>(call, "serverUrl");
               if (!server_url) return std::unexpected(server_url.error());
               auto email = shell::arg<std::string>(call, "email");
               if (!email) return std::unexpected(email.error());
               auto password = shell::arg<std::string>(call, "password");
               if (!password) return std::unexpected(password.error());
               // Everything is captured by value, the password included, since the body may run on
               // another task after dispatch_command has returned.
               return [state = *state, server_url = *server_url, email = *email,
                       password = *password]() -> Result<std::string> {
                 auto info = login(*state, platform::system_credential_store(), server_url, email, password);
                 if (!info) return fail(info.error());
                 return serialize_session_info(*info);
               };
             }},
            {"logout", true,
             [](const shell::Invocation& call) -> std::expected<Body, std::string> {
               auto state = session_state(call);
               if (!state) return std::unexpected(state.error());
               return [state = *state] {
                 return null_answer(logout(*state, platform::system_credential_store()));
               };
             }},
            {"restore_session", true,
             [](const shell::Invocation& call) -> std::expected<Body, std::string> {
               auto state = session_state(call);
               if (!state) return std::unexpected(state.error());
               return [state = *state]() -> Result<std::string> {
                 return optional_session_json(restore_session(*state, platform::system_credential_store()));
               };
             }},
            {"current_session", true,
             [](const shell::Invocation& call) -> std::expected<Body, std::string> {
               auto state = session_state(call);
               if (!state) return std::unexpected(state.error());
               return [state = *state]() -> Result<std::string> {
                 return optional_session_json(current_session(*state));
               };
             }},
            {"get_dashboard", true,
             [](const shell::Invocation& call) -> std::expected<Body, std::string> {
               auto state = session_state(call);
               if (!state) return std::unexpected(state.error());
               return [state = *state]() -> Result<std::string> {
                 auto dashboard = get_dashboard(*state);
                 if (!dashboard) return fail(dashboard.error());
                 return serialize_dashboard(*dashboard);
               };
             }},
            {"get_pelmo_theme", true,
             [](const shell::Invocation& call) -> std::expected<Body, std::string> {
               auto server_url = shell::arg<std::string>(call, "serverUrl");
               if (!server_url) return std::unexpected(server_url.error());
               // Needs no session: the theme is fetched for whatever server URL the page names,
               // and only an exception can make this body fail.
               return [server_url = *server_url]() -> Result<std::string> {
                 return serialize_pelmo_theme(get_pelmo_theme(server_url));
               };
             }},
            {"open_pelmo_in_browser", true,
             [](const shell::Invocation& call) -> std::expected<Body, std::string> {
               auto state = session_state(call);
               if (!state) return std::unexpected(state.error());
               return [app = call.app, state = *state]() -> Result<std::string> {
                 // Answers null whatever the browser does; no error reaches the page except an
                 // exception.
                 open_pelmo_home(app, *state);
                 return kNull;
               };
             }},
            {"open_call_in_browser", true,
             [](const shell::Invocation& call) -> std::expected<Body, std::string> {
               auto state = session_state(call);
               if (!state) return std::unexpected(state.error());
               auto room_id = shell::arg<std::string>(call, "roomId");
               if (!room_id) return std::unexpected(room_id.error());
               return [app = call.app, state = *state, room_id = *room_id]() -> Result<std::string> {
                 open_call_in_browser(app, *state, room_id);
                 return kNull;
               };
             }},
            {"dismiss_incoming_call", false,
             [](const shell::Invocation& call) -> std::expected<Body, std::string> {
               return [app = call.app]() -> Result<std::string> {
                 dismiss_incoming_call(app);
                 return kNull;
               };
             }},
            {"get_preferences", false,
             [](
                 const shell::Invocation&) -> std::
                                               expected<Body, std::string> {
                                                 return []() -> Result<std::string> {
                                                   auto preferences = get_preferences();
                                                   if (!preferences) return fail(preferences.error());
                                                   return serialize_preferences(*preferences);
                                                 };
                                               }},
            {"save_preferences", false,
             [](const shell::Invocation& call) -> std::expected<Body, std::string> {
               // The record is checked against its schema before the body exists, so a malformed
               // one never reaches the file.
               auto preferences = record_arg<UserPreferences>(call, "preferences", read_preferences_argument);
               if (!preferences) return std::unexpected(preferences.error());
               return [preferences = *preferences] { return null_answer(save_preferences(preferences)); };
             }},
            {"get_establishment_config", false,
             [](const shell::Invocation&) -> std::expected<Body, std::string> {
               return []() -> Result<std::string> {
                 auto config = get_establishment_config();
                 if (!config) return fail(config.error());
                 return serialize_establishment_config(*config);
               };
             }},
            {"save_establishment_config", false,
             [](const shell::Invocation& call) -> std::expected<Body, std::string> {
               auto config =
                   record_arg<EstablishmentConfig>(call, "config", read_establishment_config_argument);
               if (!config) return std::unexpected(config.error());
               return [config = *config] { return null_answer(save_establishment_config(config)); };
             }},
        }};

// Serves both paths. A success resolves with the JSON text, an AppError rejects with its JSON
// form, and any std::exception becomes an internal error, so no exception leaves a body even on a
// spawned task.
void answer(const std::shared_ptr<shell::Responder>& responder, const Body& body) {
  try {
    auto result = body();
    if (result) {
      responder->resolve(std::move(*result));
    } else {
      responder->reject(result.error().to_json());
    }
  } catch (const std::exception& e) {
    responder->reject(AppError::internal(e.what()).to_json());
  }
}

}  // namespace

bool dispatch_command(shell::Invocation& call) {
  // The projection compares string_views, byte for byte; an unknown name returns false and leaves
  // the responder untouched.
  auto command = std::ranges::find(kCommands, std::string_view(call.name), &Command::name);
  if (command == kCommands.end()) return false;
  auto body = command->prepare(call);
  if (!body) {
    // Argument errors go out as plain text, unlike body failures, which go out as JSON.
    call.responder->reject_text(body.error());
    return true;
  }
  if (!command->asynchronous) {
    answer(call.responder, *body);
    return true;
  }
  // The stop token is ignored, so a started command runs to its end.
  auto started = call.app->spawn(
      [responder = call.responder, body = std::move(*body)](std::stop_token) { answer(responder, body); });
  // A task that cannot be spawned still gets its call answered, with an internal error.
  if (!started) call.responder->reject(AppError::internal(started.error()).to_json());
  return true;
}

}  // namespace velmora
