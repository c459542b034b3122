/*
 * Serves the commands that act on the desktop application itself: restart, tray labels, the main
 * page's kept state, start at login and capsule auto-hide. Most first ask desktop() for the
 * DesktopControl side of the application handle and answer an error where there is none. The two
 * settings commands decode their switch and run the plain functions set_auto_start and
 * set_capsule_auto_hide through on_blocking_pool, so that other callers can use the same
 * operations without JSON.
 */
#include "commands/desktop_commands.hpp"

#include "commands/args.hpp"
#include "commands/desktop_control.hpp"
#include "pipeline/events.hpp"
#include "storage/config_manager.hpp"

#include <fmt/format.h>

namespace sayo::commands {

namespace {

// A cross-cast: the handle's real class may implement DesktopControl beside AppHandle, and only
// the run-time type tells. The pointer refers to the same object as app and gives no ownership.
std::expected<DesktopControl*, std::string> desktop(AppHandle& app, std::string_view command)
{
    if (auto* control = dynamic_cast<DesktopControl*>(&app))
        return control;
    return std::unexpected(std::string(command) + " needs the desktop application, which this process does not run");
}

}

CommandResult restart_app_command(AppHandle& app, Json const&)
{
    auto control = desktop(app, "restart_app");
    if (!control)
        return std::unexpected(control.error());
    (*control)->restart();
    // Reached only if restart() came back, which it does not do on success.
    return std::unexpected("the process could not be restarted");
}

CommandResult refresh_tray_labels_command(AppHandle& app, Json const&)
{
    // The control serves only as a gate here, giving a process without windows an error instead of
    // a null answer; the refresh itself goes through AppHandle.
    auto control = desktop(app, "refresh_tray_labels");
    if (!control)
        return std::unexpected(control.error());
    app.refresh_tray_labels();
    return Json(nullptr);
}

CommandResult set_main_page_state_command(AppHandle& app, Json const& args)
{
    auto control = desktop(app, "set_main_page_state");
    if (!control)
        return std::unexpected(control.error());
    auto state = args.find("state");
    // A missing state is an error while an explicit null is accepted, so forgetting the kept state
    // has to be asked for.
    if (state == args.end() || !(state->is_object() || state->is_null()))
        return std::unexpected("set_main_page_state needs `state`, an object (or null to forget the kept one)");
    // Measures the compact JSON text in bytes: {"a":1} counts as 7. Exactly 1048576 bytes still
    // pass, one more is refused. The replace handler substitutes invalid UTF-8, where the default
    // would throw out of the command.
    if (auto size = state->dump(-1, ' ', false, Json::error_handler_t::replace).size(); size > max_main_page_state_bytes)
        return std::unexpected(fmt::format("the main page's state is {} bytes, more than the {} kept", size, max_main_page_state_bytes));
    (*control)->keep_main_page_state(*state);
    return Json(nullptr);
}

CommandResult get_main_page_state_command(AppHandle& app, Json const&)
{
    auto control = desktop(app, "get_main_page_state");
    if (!control)
        return std::unexpected(control.error());
    return (*control)->main_page_state();
}

std::expected<void, std::string> set_auto_start(AppHandle& app, bool enabled)
{
    auto control = desktop(app, "set_auto_start");
    if (!control)
        return std::unexpected(control.error());
    auto manager = managed(app.state().config, "set_auto_start", "the configuration manager");
    if (!manager)
        return std::unexpected(manager.error());
    // The login entry comes first: if changing it fails, the stored auto_start keeps its old
    // value.
    if (auto changed = (*control)->set_login_item(enabled); !changed)
        return changed;
    // update() takes a whole record, so the current one is copied and a single field changed; the
    // other settings go back as they were read.
    auto config = (*manager)->get();
    config.auto_start = enabled;
    return (*manager)->update(std::move(config));
}

std::expected<void, std::string> set_capsule_auto_hide(AppHandle& app, bool enabled)
{
    auto manager = managed(app.state().config, "set_capsule_auto_hide", "the configuration manager");
    if (!manager)
        return std::unexpected(manager.error());
    auto config = (*manager)->get();
    // An unchanged value ends as success without a save, an event or a tray refresh.
    if (config.capsule_auto_hide == enabled)
        return {};
    config.capsule_auto_hide = enabled;
    if (auto saved = (*manager)->update(std::move(config)); !saved)
        return saved;
    // Announced only after the save succeeded, so the windows never mirror a value whose save was
    // refused.
    app.emit(pipeline::event::config_patch, Json {{"capsule_auto_hide", enabled}});
    app.refresh_tray_labels();
    return {};
}

boost::asio::awaitable<CommandResult> set_auto_start_command(AppHandle& app, Json args)
{
    auto enabled = Args("set_auto_start", args).boolean("enabled");
    if (!enabled)
        co_return std::unexpected(enabled.error());
    auto task = on_blocking_pool(app, [&app, enabled = *enabled]() -> CommandResult {
        if (auto r = set_auto_start(app, enabled); !r)
            return std::unexpected(r.error());
        return Json(nullptr);
    });
    co_return co_await std::move(task);
}

boost::asio::awaitable<CommandResult> set_capsule_auto_hide_command(AppHandle& app, Json args)
{
    auto enabled = Args("set_capsule_auto_hide", args).boolean("enabled");
    if (!enabled)
        co_return std::unexpected(enabled.error());
    auto task = on_blocking_pool(app, [&app, enabled = *enabled]() -> CommandResult {
        if (auto r = set_capsule_auto_hide(app, enabled); !r)
            return std::unexpected(r.error());
        return Json(nullptr);
    });
    co_return co_await std::move(task);
}

}
