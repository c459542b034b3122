#pragma once

#include "hotkey/shortcut.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace sayo::hotkey {

enum class KeyEvent : std::uint8_t { Pressed, Released };

// Why the system did not take a shortcut: another program holds the combination, or anything
// else (no such key on this keyboard, a lost connection).
struct ShortcutRefusal {
    enum class Reason : std::uint8_t { Taken, Failed };

    Reason reason {Reason::Failed};
    // For the log and the settings screen: "Alt+F9 is already taken by another program (X error BadAccess)".
    std::string message;
};

// Called on the service's own thread, once per physical press and once per release.
using ShortcutHandler = std::function<void(Shortcut const& shortcut, KeyEvent event)>;

// The system-wide shortcut of the desktop application: one shortcut registered at a time, its
// presses and releases reported to the handler the service was created with. The platform
// backends implement it (X11: XGrabKey on the root window); tests use a recording fake.
class HotkeyService {
public:
    virtual ~HotkeyService() = default;

    // Registers `shortcut` next to any already registered, or says why the system refused it.
    virtual std::expected<void, ShortcutRefusal> register_shortcut(Shortcut const& shortcut) = 0;
    // Unregisters every shortcut of the application.
    virtual std::expected<void, std::string> unregister_all() = 0;
};

}
