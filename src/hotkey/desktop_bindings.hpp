#pragma once

#include "hotkey/shortcut.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sayo::hotkey {

// The key's XKB keysym name ("slash", "Page_Down", "a"), as desktops spell keys in their
// shortcut settings and the GlobalShortcuts portal in its triggers.
std::string_view keysym_name(Key key);

// The desktops whose own shortcut settings the application can name.
enum class Compositor : std::uint8_t { Sway, Hyprland, Gnome, Kde, Other };

// The desktop named by XDG_CURRENT_DESKTOP (a colon-separated list such as "ubuntu:GNOME").
Compositor compositor_of(std::string_view xdg_current_desktop);

constexpr std::string_view to_string(Compositor c)
{
    switch (c) {
    case Compositor::Sway: return "sway";
    case Compositor::Hyprland: return "hyprland";
    case Compositor::Gnome: return "gnome";
    case Compositor::Kde: return "kde";
    case Compositor::Other: break;
    }
    return "other";
}

// What to bind in the desktop's own configuration where no portal takes the global shortcut: the
// lines that run the running instance's commands on the shortcut, for hold mode (`sayo start` on
// the press, `sayo stop` on the release) and for toggle mode (`sayo toggle`). Desktops whose
// custom shortcuts fire only on the press (GNOME, KDE, others) get the command to run, `sayo
// toggle`, for both modes.
struct DesktopBindings {
    std::vector<std::string> hold;
    std::vector<std::string> toggle;
};

DesktopBindings desktop_bindings(Compositor compositor, Shortcut const& shortcut);

}
