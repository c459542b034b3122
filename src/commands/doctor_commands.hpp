#pragma once

#include "commands/command.hpp"

namespace sayo::commands {

// The settings' "Check setup": the same checks and array as `sayo doctor --json`, run on the
// blocking pool (they take about two seconds).
boost::asio::awaitable<CommandResult> run_doctor_command(AppHandle& app, Json args);

}
