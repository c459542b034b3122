/*
 * Declares three coroutine commands over the dictionary; each takes its arguments by value, so the
 * coroutine's frame owns them.
 */
#pragma once

#include "commands/command.hpp"

namespace sayo::commands {

boost::asio::awaitable<CommandResult> get_dictionary_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> add_dictionary_entry_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> remove_dictionary_entry_command(AppHandle& app, Json args);

}
