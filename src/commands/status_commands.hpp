#pragma once

#include "commands/command.hpp"

namespace sayo::commands {

// What the process is doing and how dictation reaches the desktop, one object for `sayo status`
// and the pages alike: {"state", "session", "hotkey": {"shortcut", "mode", "backend", "active",
// "error"}, "typing"}. Reads only values behind short locks (never the pipeline's operation
// lock), so it answers at once while a dictation starts or stops. A process without the global
// shortcut (the headless subcommands) says what it knows: idle, backend "none", not active.
Json status_json(ManagedState const& state);

CommandResult get_status_command(AppHandle& app, Json const& args);

}
