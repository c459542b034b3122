#pragma once

#include "app/instance_requests.hpp"
#include "cli/subcommands.hpp"

namespace sayo::cli {

// Exit codes of the subcommands that ask the running desktop application.
inline constexpr int instance_took_it = 0;
inline constexpr int instance_refused = 1;
inline constexpr int instance_usage = 2;
inline constexpr int instance_not_running = 3;

// Sends `request` to the instance of the data directory and reports what came of it: the answer
// line on stdout for status, nothing for the others; "Sayo is not running" on stderr (exit 3)
// only when no instance holds the data directory, anything else that went wrong on stderr.
int ask_running_instance(std::string_view subcommand, app::InstanceRequest request, Args args);

}
