#include "commands/hotkey_commands.hpp"

#include "commands/args.hpp"
#include "hotkey/hotkey_operations.hpp"
#include "storage/config_manager.hpp"

namespace sayo::commands {

namespace {

CommandResult to_result(std::expected<void, std::string> r)
{
    if (!r)
        return std::unexpected(r.error());
    return Json(nullptr);
}

}

boost::asio::awaitable<CommandResult> update_hotkey_command(AppHandle& app, Json args)
{
    auto text = Args("update_hotkey", args).text("hotkey");
    if (!text)
        co_return std::unexpected(text.error());
    auto service = managed(app.state().hotkey, "update_hotkey", "the global hotkey");
    if (!service)
        co_return std::unexpected(service.error());
    auto config = managed(app.state().config, "update_hotkey", "the configuration manager");
    if (!config)
        co_return std::unexpected(config.error());
    // X round trips and the settings file: off the runtime's threads.
    auto task = on_blocking_pool(app, [s = app.state().hotkey, c = app.state().config, t = std::move(*text)] {
        return to_result(hotkey::update(*s, *c, t));
    });
    co_return co_await std::move(task);
}

CommandResult pause_hotkey_command(AppHandle& app, Json const&)
{
    auto service = managed(app.state().hotkey, "pause_hotkey", "the global hotkey");
    if (!service)
        return std::unexpected(service.error());
    return to_result(hotkey::pause(**service));
}

boost::asio::awaitable<CommandResult> resume_hotkey_command(AppHandle& app, Json)
{
    auto service = managed(app.state().hotkey, "resume_hotkey", "the global hotkey");
    if (!service)
        co_return std::unexpected(service.error());
    auto config = managed(app.state().config, "resume_hotkey", "the configuration manager");
    if (!config)
        co_return std::unexpected(config.error());
    auto task = on_blocking_pool(app, [s = app.state().hotkey, c = app.state().config] { return to_result(hotkey::resume(*s, *c)); });
    co_return co_await std::move(task);
}

}
