/*
 * Turns a registration result into a status, and a status into the JSON object and tray refresh
 * that report it.
 */
#include "hotkey/hotkey_status.hpp"

#include "core/app_handle.hpp"
#include "storage/config_manager.hpp"

namespace sayo::hotkey {

HotkeyStatus status_after(std::string shortcut, HotkeyBackend backend, std::expected<void, ShortcutRefusal> const& registered)
{
    HotkeyStatus status {std::move(shortcut), backend, registered.has_value(), std::nullopt};
    // A taken combination gets the fixed text, which the screens can compare against; the system's
    // own message is kept for other failures.
    if (!registered)
        status.error = registered.error().reason == ShortcutRefusal::Reason::Taken ? std::string(taken_error) : registered.error().message;
    return status;
}

nlohmann::ordered_json to_json(HotkeyStatus const& status, std::string const& mode)
{
    return {
        {"shortcut", status.shortcut},
        {"mode", mode},
        {"backend", std::string(to_string(status.backend))},
        {"active", status.active},
        {"error", status.error ? nlohmann::ordered_json(*status.error) : nlohmann::ordered_json(nullptr)},
    };
}

void announce(AppHandle& app, HotkeyStatus const& status)
{
    // The cache pointer may be null; the default configuration's mode is reported then.
    auto const& mode = app.state().hotkey_mode;
    app.emit("hotkey:status", to_json(status, mode ? mode->get() : storage::AppConfig {}.hotkey_mode));
    app.refresh_tray_labels();
}

}
