/*
 * Registers, pauses, changes and resumes the global shortcut, and records the outcome on the
 * status board. Start-up, update and resume share one helper that registers and then writes the
 * board, whether the system accepted the shortcut or not. Update and resume unregister first,
 * because the service adds a shortcut next to those already registered.
 */
#include "hotkey/hotkey_operations.hpp"

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "hotkey/hotkey_status.hpp"
#include "storage/config_manager.hpp"

namespace sayo::hotkey {

namespace {

// The text the board names: the configured one, or a fresh installation's when it does not parse
// (the default is what is registered then).
std::string registered_text(std::string const& hotkey_text)
{
    return parse_hotkey(hotkey_text) ? hotkey_text : storage::AppConfig {}.hotkey;
}

// The backend is read back from the board and passed on, so a new registration result does not
// reset it.
std::expected<void, ShortcutRefusal> register_and_show(HotkeyService& service, Shortcut const& shortcut, std::string text, HotkeyStatusBoard& board)
{
    auto registered = service.register_shortcut(shortcut);
    board.set(status_after(std::move(text), board.get().backend, registered));
    return registered;
}

}

Shortcut shortcut_or_default(std::string_view hotkey_text)
{
    return parse_hotkey(hotkey_text).value_or(default_shortcut());
}

bool register_configured(HotkeyService& service, std::string const& hotkey_text, HotkeyStatusBoard& board)
{
    auto registered = register_and_show(service, shortcut_or_default(hotkey_text), registered_text(hotkey_text), board);
    if (!registered)
        log().warn("Failed to register shortcut '{}' (may be occupied): {}", text::valid_utf8(hotkey_text), registered.error().message);
    else
        log().info("Registered shortcut '{}'", text::valid_utf8(hotkey_text));
    return registered.has_value();
}

std::expected<void, std::string> pause(HotkeyService& service, HotkeyStatusBoard& board)
{
    // On failure the board keeps its old status, as the shortcut may still be registered.
    if (auto r = service.unregister_all(); !r)
        return r;
    auto status = board.get();
    status.active = false;
    status.error = std::string(paused_error);
    board.set(std::move(status));
    return {};
}

std::expected<void, std::string> update(HotkeyService& service, storage::ConfigManager& config, std::string const& hotkey_text,
    HotkeyStatusBoard& board)
{
    // Parsing comes before unregistering, so that an invalid text leaves the old shortcut working.
    auto shortcut = parse_hotkey(hotkey_text);
    if (!shortcut)
        return std::unexpected("Invalid hotkey: " + hotkey_text);
    if (auto r = service.unregister_all(); !r)
        return r;
    if (auto r = register_and_show(service, *shortcut, hotkey_text, board); !r)
        return std::unexpected(r.error().message);
    // The configuration is stored last, once the system has accepted the shortcut, so a refused
    // text is not saved. An error from storing is returned with the new shortcut already
    // registered.
    auto current = config.get();
    current.hotkey = hotkey_text;
    return config.update(std::move(current));
}

std::expected<void, std::string> resume(HotkeyService& service, storage::ConfigManager& config, HotkeyStatusBoard& board)
{
    auto const text = config.get().hotkey;
    // Unlike in update, a failure here is only logged and registration is still tried, so that the
    // user gets the shortcut back if possible.
    if (auto r = service.unregister_all(); !r)
        log().debug("resume_hotkey: unregistering failed: {}", r.error());
    if (auto r = register_and_show(service, shortcut_or_default(text), registered_text(text), board); !r)
        return std::unexpected(r.error().message);
    return {};
}

}
