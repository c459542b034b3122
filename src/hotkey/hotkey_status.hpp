#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

// Lock-guarded copy of the newest HotkeyStatus: written where the shortcut is registered,
// read from any thread.
class HotkeyStatusBoard {
public:
    HotkeyStatus get() const
    {
        std::lock_guard lock(m_mutex);
        return m_status;
    }
    void set(HotkeyStatus status)
    {
        std::lock_guard lock(m_mutex);
        m_status = std::move(status);
    }

private:
    mutable std::mutex m_mutex;
    HotkeyStatus m_status;
};

}
