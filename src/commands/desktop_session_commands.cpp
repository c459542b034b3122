/*
 * Gathers the session kind, the desktop's name, the hotkey's live status and ready-made key
 * bindings into one JSON answer. It only reads: the status board, the cached settings and the
 * environment.
 */
#include "commands/desktop_session_commands.hpp"

#include "hotkey/desktop_bindings.hpp"
#include "hotkey/hotkey_operations.hpp"
#include "hotkey/hotkey_status.hpp"
#include "platform/desktop.hpp"
#include "storage/config_manager.hpp"

#include <cstdlib>

namespace sayo::commands {

CommandResult get_desktop_command(AppHandle& app, Json const&)
{
    auto const& state = app.state();
    // Without a status board this default-constructed status supplies the backend, active and
    // error fields of the answer.
    hotkey::HotkeyStatus status;
    if (state.hotkey_status)
        status = state.hotkey_status->get();
    // The shortcut on the status board wins; the configured one is used only when the board names
    // none.
    auto text = status.shortcut;
    // The cached record: never a wait on the keyring.
    if (text.empty() && state.config)
        text = state.config->get_without_secrets().hotkey;

    // getenv gives null for an unset variable, so each use below replaces null with an empty
    // string.
    char const* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    auto const compositor = hotkey::compositor_of(desktop != nullptr ? desktop : "");
    auto const bindings = hotkey::desktop_bindings(compositor, hotkey::shortcut_or_default(text));
    return Json {
        {"session", platform::to_string(platform::session_kind())},
        {"desktop", desktop != nullptr ? desktop : ""},
        {"compositor", hotkey::to_string(compositor)},
        {"hotkey",
            {
                {"backend", hotkey::to_string(status.backend)},
                {"active", status.active},
                {"error", status.error ? Json(*status.error) : Json(nullptr)},
            }},
        {"bindings", {{"hold", bindings.hold}, {"toggle", bindings.toggle}}},
    };
}

}
