#pragma once

#include "commands/command.hpp"

namespace sayo::commands {

boost::asio::awaitable<CommandResult> start_recording_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> stop_recording_command(AppHandle& app, Json args);
CommandResult abort_recording_command(AppHandle& app, Json const& args);
// Typing into other programs needs no user grant on this platform: both answer true at once.
CommandResult check_accessibility_permission_command(AppHandle& app, Json const& args);
CommandResult request_accessibility_permission_command(AppHandle& app, Json const& args);

}
