#pragma once

#include "commands/command.hpp"

namespace sayo::commands {

// The recordings of failed dictations: list, transcribe again, delete, and their bound.
boost::asio::awaitable<CommandResult> get_kept_recordings_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> retry_kept_recording_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> delete_kept_recording_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> get_kept_recording_limits_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> set_kept_recording_limits_command(AppHandle& app, Json args);

}
