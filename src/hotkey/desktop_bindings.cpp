/*
 * Turns a shortcut into the lines a user binds in sway or Hyprland, or into the bare toggle
 * command for other desktops. The desktop list is first reduced to one compositor, and that value
 * then selects how the keys are spelled and which commands go with them. Modifiers are written in
 * a fixed order, followed by the keysym name looked up in a constant table indexed by the key's
 * value. Nothing here keeps state between calls.
 */
#include "hotkey/desktop_bindings.hpp"

#include <array>
#include <fmt/format.h>
#include <utility>

namespace sayo::hotkey {

namespace {

// In hotkey::Key's order.
constexpr std::array<char const*, 74> keysym_names {
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
    "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "space", "Tab", "Return", "BackSpace", "Escape", "Delete", "Insert", "Home", "End", "Page_Up", "Page_Down",
    "Up", "Down", "Left", "Right",
    "slash", "backslash", "comma", "period", "apostrophe", "semicolon", "minus", "equal", "grave", "bracketleft", "bracketright",
};
// BracketRight is the last key, so its value plus one, 73 + 1, has to equal the table's 74 names.
// Only the size is checked: a new key also needs its name at the same position as in the enum.
static_assert(keysym_names.size() == std::to_underlying(Key::BracketRight) + 1);

// Whether a whole item of the colon-separated list equals `wanted`, ignoring ASCII case. For
// "ubuntu:GNOME" and "GNOME", the six-byte "ubuntu" is passed over by its length and the second
// item matches.
bool names(std::string_view list, std::string_view wanted)
{
    while (!list.empty()) {
        auto const end = list.find(':');
        auto item = list.substr(0, end);
        if (item.size() == wanted.size()) {
            bool same = true;
            // Setting bit 0x20 maps an ASCII capital to its small letter: 'G' (0x47) becomes 'g'
            // (0x67).
            for (std::size_t i = 0; i < item.size() && same; ++i)
                same = (item[i] | 0x20) == (wanted[i] | 0x20);
            if (same)
                return true;
        }
        // The last item has no colon after it. Without this exit, npos + 1 would wrap to 0,
        // nothing would be removed and the loop would not end.
        if (end == std::string_view::npos)
            break;
        list.remove_prefix(end + 1);
    }
    return false;
}

// "Ctrl+Shift+slash" as sway's bindsym spells it (Mod1 is Alt, Mod4 the logo key).
std::string sway_keys(Shortcut const& s)
{
    std::string text;
    for (auto [m, name] : {std::pair {Modifier::Control, "Ctrl+"}, {Modifier::Shift, "Shift+"}, {Modifier::Alt, "Mod1+"}, {Modifier::Super, "Mod4+"}})
        if (s.modifiers.has(m))
            text += name;
    return text + std::string(keysym_name(s.key));
}

// "CTRL SHIFT, slash" as Hyprland's bind spells it.
std::string hyprland_keys(Shortcut const& s)
{
    std::string mods;
    for (auto [m, name] : {std::pair {Modifier::Control, "CTRL"}, {Modifier::Shift, "SHIFT"}, {Modifier::Alt, "ALT"}, {Modifier::Super, "SUPER"}}) {
        if (s.modifiers.has(m)) {
            if (!mods.empty())
                mods += ' ';
            mods += name;
        }
    }
    // The comma stays even without modifiers, giving ", slash" with an empty modifier field.
    return mods + ", " + std::string(keysym_name(s.key));
}

}

std::string_view keysym_name(Key key)
{
    return keysym_names[std::to_underlying(key)];
}

// The order of the tests decides, not the order in the list: "GNOME:sway" gives Sway. An empty
// list gives Other.
Compositor compositor_of(std::string_view desktop)
{
    if (names(desktop, "sway"))
        return Compositor::Sway;
    if (names(desktop, "Hyprland"))
        return Compositor::Hyprland;
    if (names(desktop, "GNOME"))
        return Compositor::Gnome;
    if (names(desktop, "KDE"))
        return Compositor::Kde;
    return Compositor::Other;
}

DesktopBindings desktop_bindings(Compositor compositor, Shortcut const& shortcut)
{
    switch (compositor) {
    case Compositor::Sway: {
        auto keys = sway_keys(shortcut);
        // Hold lines come first, then toggle lines. --no-repeat keeps a held key from running the
        // command again.
        return {
            {fmt::format("bindsym --no-repeat {} exec sayo start", keys), fmt::format("bindsym --release {} exec sayo stop", keys)},
            {fmt::format("bindsym --no-repeat {} exec sayo toggle", keys)},
        };
    }
    case Compositor::Hyprland: {
        auto keys = hyprland_keys(shortcut);
        return {
            {fmt::format("bind = {}, exec, sayo start", keys), fmt::format("bindr = {}, exec, sayo stop", keys)},
            {fmt::format("bind = {}, exec, sayo toggle", keys)},
        };
    }
    case Compositor::Gnome:
    case Compositor::Kde:
    case Compositor::Other: break;
    }
    return {{"sayo toggle"}, {"sayo toggle"}};
}

}
