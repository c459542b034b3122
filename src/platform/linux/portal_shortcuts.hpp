#pragma once

#include "hotkey/hotkey_service.hpp"

#include <expected>
#include <memory>
#include <string>

namespace sayo::platform::portal {

// The shortcut as the GlobalShortcuts portal takes it in `preferred_trigger`: the modifiers CTRL,
// ALT, SHIFT, LOGO, then the key's keysym name, joined by "+" ("CTRL+slash", "LOGO+SHIFT+F9"),
// the form the desktops' shortcut settings parse.
std::string preferred_trigger(hotkey::Shortcut const& shortcut);

// Whether the session's desktop portal offers GlobalShortcuts (asks it, which starts it when
// the bus can). False without a session bus or portal.
bool global_shortcuts_available();

// The global shortcut through the desktop's GlobalShortcuts portal (KDE Plasma, GNOME 48+,
// Hyprland): one portal session under a stable token (KDE keeps its shortcuts under it), the
// shortcuts given in CreateSession's options (all KDE 5.27 reads) and bound with BindShortcuts.
// Activated is the press, Deactivated the release; a repeated Activated without a Deactivated
// between is dropped, so every press gives one Pressed and one Released. The handler runs on the
// service's own thread and must return quickly. The desktop decides the real trigger: the user
// may have changed it in the desktop's own settings.
class PortalHotkeyService final : public hotkey::HotkeyService {
public:
    // Fails when the portal is unreachable or has no GlobalShortcuts.
    static std::expected<std::shared_ptr<PortalHotkeyService>, std::string> create(hotkey::ShortcutHandler handler);
    ~PortalHotkeyService() override;
    PortalHotkeyService(PortalHotkeyService const&) = delete;
    PortalHotkeyService& operator=(PortalHotkeyService const&) = delete;

    // Opens a new portal session holding every shortcut registered so far and this one (a
    // session's shortcuts cannot be changed on every desktop once it exists).
    std::expected<void, hotkey::ShortcutRefusal> register_shortcut(hotkey::Shortcut const& shortcut) override;
    // Closes the portal session: no events arrive until the next registration.
    std::expected<void, std::string> unregister_all() override;

private:
    struct State;
    explicit PortalHotkeyService(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}
