#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace sayo::hotkey {

enum class Modifier : std::uint8_t { Alt = 1, Control = 2, Shift = 4, Super = 8 };

// A set of modifiers; naming one twice keeps it once.
class Modifiers {
public:
    constexpr Modifiers() = default;
    constexpr Modifiers(std::initializer_list<Modifier> list)
    {
        for (auto m : list)
            add(m);
    }
    constexpr void add(Modifier m) { m_bits |= static_cast<std::uint8_t>(m); }
    constexpr bool has(Modifier m) const { return (m_bits & static_cast<std::uint8_t>(m)) != 0; }
    constexpr bool empty() const { return m_bits == 0; }
    constexpr bool operator==(Modifiers const&) const = default;

private:
    std::uint8_t m_bits {0};
};

// Keys are physical positions: the key that carries the legend on a US keyboard, whatever the
// user's active layout prints on it.
enum class Key : std::uint8_t {
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Space, Tab, Enter, Backspace, Escape, Delete, Insert, Home, End, PageUp, PageDown,
    Up, Down, Left, Right,
    Slash, Backslash, Comma, Period, Quote, Semicolon, Minus, Equal, Backquote, BracketLeft, BracketRight,
};

struct Shortcut {
    Modifiers modifiers;
    Key key {Key::Slash};

    bool operator==(Shortcut const&) const = default;
};

// "Ctrl+Shift+/"-style text: parts separated by "+", each trimmed of Unicode white space and
// lower-cased; the last part is the key, the others modifiers. None for anything else (an empty
// key, an unknown name, a trailing "+").
std::optional<Shortcut> parse_hotkey(std::string_view text);

// Control + Slash, the shortcut of a fresh installation.
Shortcut default_shortcut();

// The canonical spelling, e.g. "Ctrl+Shift+Slash", for log lines and error texts.
std::string describe(Shortcut const& shortcut);

// The key's canonical name ("Slash", "F12", "A").
std::string_view key_name(Key key);

}
