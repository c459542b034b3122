/*
 * Runs one command of the command table by name without the desktop interface and prints its JSON
 * result on stdout. The command name and its JSON arguments are checked first, so a bad command
 * line ends before the app is initialised. The command then runs as a coroutine on the app's
 * runtime while the calling thread waits, and the runtime is shut down before the result or error
 * is printed.
 */
#include "app/headless_app.hpp"
#include "cli/subcommands.hpp"
#include "commands/command.hpp"
#include "core/runtime.hpp"
#include "storage/json_limits.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <iostream>

namespace sayo::cli {

namespace {

// The commands that reach "sayo.db"; every other one runs even when it cannot be opened.
bool needs_database(std::string_view command)
{
    static constexpr std::array<std::string_view, 8> commands {"start_recording", "stop_recording", "get_history", "clear_history",
        "get_dictionary", "add_dictionary_entry", "remove_dictionary_entry", "retry_kept_recording"};
    return std::ranges::find(commands, command) != commands.end();
}

}

int invoke(Args args)
{
    if (args.empty() || args.size() > 2) {
        std::fputs("usage: sayo invoke COMMAND [JSON-ARGS]\n", stderr);
        return 1;
    }
    auto const* command = commands::find_command(args[0]);
    if (!command) {
        std::fprintf(stderr, "unknown command: %.*s\n", int(args[0].size()), args[0].data());
        return 1;
    }
    // Without a second word the command receives an empty object, not null.
    auto json_args = nlohmann::ordered_json::object();
    if (args.size() == 2) {
        auto parsed = storage::parse_json_bounded(args[1]);
        if (!parsed) {
            std::fprintf(stderr, "invalid JSON arguments for command %.*s: %s\n", int(args[0].size()), args[0].data(), parsed.error().c_str());
            return 1;
        }
        json_args = std::move(*parsed);
    }

    app::HeadlessApp app;
    if (!app::init_or_report(app, needs_database(command->name) ? app::DatabaseUse::Required : app::DatabaseUse::Optional))
        return 1;
    auto runtime = app.state().runtime;
    // use_future turns the coroutine's completion into a future, so get() blocks here until the
    // command has finished.
    auto result = asio::co_spawn(runtime->executor(), commands::run_command(*command, app, std::move(json_args)), asio::use_future).get();
    runtime->shutdown();
    if (!result) {
        std::cerr << result.error() << '\n';
        return 1;
    }
    // Text that is not UTF-8 is shown as U+FFFD rather than ending the process.
    std::cout << result->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    return 0;
}

}
