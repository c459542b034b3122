/*
 * Parses hotkey text and drives a HotkeyService with the result. Start-up and resume fall back to
 * the default shortcut for text that does not parse, while update rejects such text, because it
 * goes on to store what it was given. pause empties the registration, and update or resume fills
 * it again.
 */
#include "hotkey/hotkey_operations.hpp"

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "storage/config_manager.hpp"

namespace sayo::hotkey {

Shortcut shortcut_or_default(std::string_view hotkey_text)
{
    return parse_hotkey(hotkey_text).value_or(default_shortcut());
}

bool register_configured(HotkeyService& service, std::string const& hotkey_text)
{
    auto registered = service.register_shortcut(shortcut_or_default(hotkey_text));
    if (!registered)
        log().warn("Failed to register shortcut '{}' (may be occupied): {}", text::valid_utf8(hotkey_text), registered.error());
    else
        log().info("Registered shortcut '{}'", text::valid_utf8(hotkey_text));
    return registered.has_value();
}

std::expected<void, std::string> pause(HotkeyService& service)
{
    return service.unregister_all();
}

std::expected<void, std::string> update(HotkeyService& service, storage::ConfigManager& config, std::string const& hotkey_text)
{
    auto shortcut = parse_hotkey(hotkey_text);
    if (!shortcut)
        return std::unexpected("Invalid hotkey: " + hotkey_text);
    if (auto r = service.unregister_all(); !r)
        return r;
    if (auto r = service.register_shortcut(*shortcut); !r)
        return r;
    // Reached only after the service accepted the shortcut, so a refusal returns before the stored
    // text can change.
    auto current = config.get();
    current.hotkey = hotkey_text;
    return config.update(std::move(current));
}

std::expected<void, std::string> resume(HotkeyService& service, storage::ConfigManager& config)
{
    auto shortcut = shortcut_or_default(config.get().hotkey);
    // A failure here is only logged, so the registration below is attempted all the same.
    if (auto r = service.unregister_all(); !r)
        log().debug("resume_hotkey: unregistering failed: {}", r.error());
    return service.register_shortcut(shortcut);
}

}
