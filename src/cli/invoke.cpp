#include "app/headless_app.hpp"
#include "cli/subcommands.hpp"
#include "commands/command.hpp"
#include "core/runtime.hpp"

#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <iostream>

namespace sayo::cli {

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
    auto json_args = nlohmann::ordered_json::object();
    if (args.size() == 2) {
        json_args = nlohmann::ordered_json::parse(args[1], nullptr, false);
        if (json_args.is_discarded()) {
            std::fprintf(stderr, "invalid JSON arguments for command %.*s\n", int(args[0].size()), args[0].data());
            return 1;
        }
    }

    app::HeadlessApp app;
    if (!app::init_or_report(app))
        return 1;
    auto runtime = app.state().runtime;
    auto result = asio::co_spawn(runtime->executor(), commands::run_command(*command, app, std::move(json_args)), asio::use_future).get();
    runtime->shutdown();
    if (!result) {
        std::cerr << result.error() << '\n';
        return 1;
    }
    std::cout << result->dump() << '\n';
    return 0;
}

}
