#pragma once

#include "hotkey/hotkey_service.hpp"

#include <cstdint>
#include <expected>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace sayo {
class AppHandle;
}

namespace sayo::hotkey {

// Which facility delivers the global shortcut's presses and releases.
enum class HotkeyBackend : std::uint8_t { X11, Portal, Win32, None };

constexpr std::string_view to_string(HotkeyBackend backend)
{
    switch (backend) {
    case HotkeyBackend::X11: return "x11";
    case HotkeyBackend::Portal: return "portal";
    case HotkeyBackend::Win32: return "win32";
    case HotkeyBackend::None: break;
    }
    return "none";
}

// What became of the last registration of the global shortcut, for the screens, the tray and
// `sayo status`. `error` is a short English text ("taken by another program") when the shortcut
// is not active for a reason the user should hear of.
struct HotkeyStatus {
    std::string shortcut;
    HotkeyBackend backend {HotkeyBackend::None};
    bool active {false};
    std::optional<std::string> error;

    friend bool operator==(HotkeyStatus const&, HotkeyStatus const&) = default;
};

// The status's error when another program holds the combination; the screens and the tray tell
// the user so and offer to choose another.
inline constexpr std::string_view taken_error = "taken by another program";
// While the settings screen records a new combination nothing is registered, on purpose.
inline constexpr std::string_view paused_error = "paused while a new shortcut is recorded";

// What one registration attempt of `shortcut` (the text as configured) came to.
HotkeyStatus status_after(std::string shortcut, HotkeyBackend backend, std::expected<void, ShortcutRefusal> const& registered);

// The status as the pages and `sayo status` see it: {"shortcut", "mode", "backend", "active",
// "error"}, `mode` being the configured hotkey mode and `error` null while none.
nlohmann::ordered_json to_json(HotkeyStatus const& status, std::string const& mode);

// Tells the pages ("hotkey:status" with the object of `to_json`) and the tray of a new status.
void announce(AppHandle& app, HotkeyStatus const& status);

// Lock-guarded copy of the newest HotkeyStatus: written where the shortcut is registered,
// read from any thread.
class HotkeyStatusBoard {
public:
    HotkeyStatus get() const
    {
        std::lock_guard lock(m_mutex);
        return m_status;
    }
    // Whether the status changed.
    bool set(HotkeyStatus status)
    {
        std::lock_guard lock(m_mutex);
        if (m_status == status)
            return false;
        m_status = std::move(status);
        return true;
    }

private:
    mutable std::mutex m_mutex;
    HotkeyStatus m_status;
};

}
