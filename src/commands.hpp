#pragma once

// The command bridge: the 13 commands the page invokes by name, their arguments,
// where they run and the JSON of their answers.

#include <optional>

#include "config.hpp"
#include "error.hpp"
#include "models.hpp"
#include "session.hpp"
#include "shell/app_handle.hpp"
#include "shell/command.hpp"

namespace velmora {

// The shell's command handler (main thread). Takes the 13 commands, names compared
// byte for byte; false for any other name. Arguments are read before a body runs: a
// missing or ill-typed one rejects the call with the shell's argument error.
// Asynchronous commands run on a task of their own, synchronous ones right here.
bool dispatch_command(shell::Invocation& call);

// The thin bodies.
std::optional<SessionInfo> current_session(const SessionState& state);
Result<Dashboard> get_dashboard(const SessionState& state);
void dismiss_incoming_call(const shell::App& app);
Result<UserPreferences> get_preferences();
Result<void> save_preferences(const UserPreferences& preferences);
Result<EstablishmentConfig> get_establishment_config();
Result<void> save_establishment_config(const EstablishmentConfig& config);

}  // namespace velmora
