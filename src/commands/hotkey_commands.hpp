#pragma once

#include "commands/command.hpp"

namespace sayo::commands {

// The settings screen's way to change the global hotkey: pause while the user presses a new
// combination, then update to it, or resume the configured one.
boost::asio::awaitable<CommandResult> update_hotkey_command(AppHandle& app, Json args);
CommandResult pause_hotkey_command(AppHandle& app, Json const& args);
boost::asio::awaitable<CommandResult> resume_hotkey_command(AppHandle& app, Json args);

}
