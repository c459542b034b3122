#pragma once

#include "hotkey/hotkey_service.hpp"

#include <expected>
#include <memory>
#include <string>

namespace sayo::platform::win32 {

// The global shortcut on Windows: a low-level keyboard hook (WH_KEYBOARD_LL) on a thread of its
// own that runs the hook's message loop. Keys are matched by scan code, the key's position, so a
// shortcut keeps working whatever layout is active (events without a scan code, synthesised
// ones, are matched through their virtual key). The modifiers are those held when the key goes
// down, exactly. Every physical press gives one Pressed and one Released: the key-downs that
// auto-repeat sends while the key is held are dropped, and the release is matched by the key
// alone (the modifiers may go up first). The shortcut's own key events are kept from the focused
// program, as a grab does. The handler runs on the hook's thread and must return quickly.
class Win32HotkeyService final : public hotkey::HotkeyService {
public:
    static std::expected<std::shared_ptr<Win32HotkeyService>, std::string> create(hotkey::ShortcutHandler handler);
    ~Win32HotkeyService() override;
    Win32HotkeyService(Win32HotkeyService const&) = delete;
    Win32HotkeyService& operator=(Win32HotkeyService const&) = delete;

    std::expected<void, hotkey::ShortcutRefusal> register_shortcut(hotkey::Shortcut const& shortcut) override;
    std::expected<void, std::string> unregister_all() override;

    struct State;

private:
    explicit Win32HotkeyService(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// The set-1 scan code of `key` on a US keyboard, with 0xE000 added for the extended keys.
unsigned scan_code(hotkey::Key key);

}
