/*
 * Declares the coroutine commands that read and clear the history.
 */
#pragma once

#include "commands/command.hpp"

namespace sayo::commands {

boost::asio::awaitable<CommandResult> get_history_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> clear_history_command(AppHandle& app, Json args);

}
