/*
 * Refuses the request when there is no configuration manager; otherwise awaits the blocking checks
 * on the pool and returns their array as JSON.
 */
#include "commands/doctor_commands.hpp"

#include "commands/doctor_checks.hpp"

namespace sayo::commands {

boost::asio::awaitable<CommandResult> run_doctor_command(AppHandle& app, Json)
{
    if (!app.state().config)
        co_return std::unexpected(std::string("run_doctor: the configuration manager is not available"));
    auto task = on_blocking_pool(app, [&app]() -> CommandResult { return to_json(run_doctor_checks(app)); });
    co_return co_await std::move(task);
}

}
