#pragma once

#include "hotkey/hotkey_service.hpp"

#include <expected>
#include <memory>
#include <string>

namespace sayo::platform::linux_x11 {

// The global shortcut on X11: passive key grabs on the root window over a connection and a
// thread of its own. Keys are found by their position (XKB key names such as AB10 for the US
// slash key), so a shortcut keeps working whatever layout is active. Every physical press gives
// one Pressed and one Released: auto-repeat is made detectable and repeats of a held key are
// dropped, and the release is matched by key code alone (the modifiers may go up first). The
// handler runs on the service's thread and must return quickly.
class X11HotkeyService final : public hotkey::HotkeyService {
public:
    // Connects to `display` (DISPLAY when null).
    static std::expected<std::shared_ptr<X11HotkeyService>, std::string> create(hotkey::ShortcutHandler handler, char const* display = nullptr);
    ~X11HotkeyService() override;
    X11HotkeyService(X11HotkeyService const&) = delete;
    X11HotkeyService& operator=(X11HotkeyService const&) = delete;

    std::expected<void, hotkey::ShortcutRefusal> register_shortcut(hotkey::Shortcut const& shortcut) override;
    std::expected<void, std::string> unregister_all() override;

private:
    struct State;
    explicit X11HotkeyService(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}
