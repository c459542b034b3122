#pragma once

#include "core/app_handle.hpp"

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace sayo::commands {

using Json = nlohmann::ordered_json;
// The command's value (null for none), or its error as plain text.
using CommandResult = std::expected<Json, std::string>;

// Synchronous commands run on the UI thread inside the dispatch; asynchronous ones run as tasks
// on the runtime.
using SyncHandler = CommandResult (*)(AppHandle& app, Json const& args);
using AsyncHandler = boost::asio::awaitable<CommandResult> (*)(AppHandle& app, Json args);

struct Command {
    std::string_view name;
    std::variant<SyncHandler, AsyncHandler> handler;

    bool is_sync() const { return std::holds_alternative<SyncHandler>(handler); }
};

// Every command the pages may call, in registration order.
std::span<Command const> command_table();

// Exact, case-sensitive lookup; null for a name that is not in the table.
Command const* find_command(std::string_view name);

// Runs blocking work (file or database I/O) on the runtime's blocking pool, or inline where the
// process has no runtime.
boost::asio::awaitable<CommandResult> on_blocking_pool(AppHandle& app, std::function<CommandResult()> work);

// Runs any command as a coroutine (a synchronous one completes without suspending).
boost::asio::awaitable<CommandResult> run_command(Command const& command, AppHandle& app, Json args);

}
