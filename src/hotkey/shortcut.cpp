/*
 * Converts between hotkey text and Shortcut values through two constant name tables. parse_hotkey
 * cuts the text at each "+", lower-cases the piece and looks it up as a modifier, or as a key once
 * no "+" is left. describe goes the other way and takes the key's canonical name from the key
 * table by index, so the rows must stay in the order of the Key enum.
 */
#include "hotkey/shortcut.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"

#include <array>
#include <utility>

namespace sayo::hotkey {

namespace {

struct KeyNames {
    std::string_view canonical;
    // A key with one name leaves the second entry empty; find_key skips empty entries, so an empty
    // part matches no key.
    std::array<std::string_view, 2> lower_case; // the names the text may use, after lower-casing
};

// Indexed by Key.
constexpr std::array<KeyNames, 74> key_table {{
    {"A", {"a"}}, {"B", {"b"}}, {"C", {"c"}}, {"D", {"d"}}, {"E", {"e"}}, {"F", {"f"}}, {"G", {"g"}},
    {"H", {"h"}}, {"I", {"i"}}, {"J", {"j"}}, {"K", {"k"}}, {"L", {"l"}}, {"M", {"m"}}, {"N", {"n"}},
    {"O", {"o"}}, {"P", {"p"}}, {"Q", {"q"}}, {"R", {"r"}}, {"S", {"s"}}, {"T", {"t"}}, {"U", {"u"}},
    {"V", {"v"}}, {"W", {"w"}}, {"X", {"x"}}, {"Y", {"y"}}, {"Z", {"z"}},
    {"0", {"0"}}, {"1", {"1"}}, {"2", {"2"}}, {"3", {"3"}}, {"4", {"4"}},
    {"5", {"5"}}, {"6", {"6"}}, {"7", {"7"}}, {"8", {"8"}}, {"9", {"9"}},
    {"F1", {"f1"}}, {"F2", {"f2"}}, {"F3", {"f3"}}, {"F4", {"f4"}}, {"F5", {"f5"}}, {"F6", {"f6"}},
    {"F7", {"f7"}}, {"F8", {"f8"}}, {"F9", {"f9"}}, {"F10", {"f10"}}, {"F11", {"f11"}}, {"F12", {"f12"}},
    {"Space", {"space"}}, {"Tab", {"tab"}}, {"Enter", {"enter", "return"}}, {"Backspace", {"backspace"}},
    {"Escape", {"escape", "esc"}}, {"Delete", {"delete"}}, {"Insert", {"insert"}}, {"Home", {"home"}},
    {"End", {"end"}}, {"PageUp", {"pageup"}}, {"PageDown", {"pagedown"}},
    {"Up", {"up", "arrowup"}}, {"Down", {"down", "arrowdown"}}, {"Left", {"left", "arrowleft"}},
    {"Right", {"right", "arrowright"}},
    {"Slash", {"/", "slash"}}, {"Backslash", {"\\", "backslash"}}, {"Comma", {",", "comma"}},
    {"Period", {".", "period"}}, {"Quote", {"'", "quote"}}, {"Semicolon", {";", "semicolon"}},
    {"Minus", {"-", "minus"}}, {"Equal", {"=", "equal"}}, {"Backquote", {"`", "backquote"}},
    {"BracketLeft", {"[", "bracketleft"}}, {"BracketRight", {"]", "bracketright"}},
}};
// Fails the build when a key is added to only one of enum and table, as long as BracketRight stays
// the last enumerator. It compares the count, not the order.
static_assert(key_table.size() == std::to_underlying(Key::BracketRight) + 1);

constexpr std::array<std::pair<std::string_view, Modifier>, 9> modifier_table {{
    {"alt", Modifier::Alt}, {"option", Modifier::Alt},
    {"ctrl", Modifier::Control}, {"control", Modifier::Control},
    {"shift", Modifier::Shift},
    {"meta", Modifier::Super}, {"super", Modifier::Super}, {"win", Modifier::Super}, {"cmd", Modifier::Super},
}};

// Unicode lower-casing as far as it can matter here: every name in the tables is ASCII, and
// the only character outside ASCII whose lower case is ASCII is the Kelvin sign (U+212A → "k").
// Any other character outside ASCII is kept, so the lookup misses as it should.
std::string lower_case(std::string_view part)
{
    std::string out;
    out.reserve(part.size());
    while (!part.empty()) {
        auto c = text::decode_utf8(part);
        if (c.code_point == U'\u212A')
            out += 'k';
        else if (c.code_point < 0x80)
            out += static_cast<char>(c.code_point >= 'A' && c.code_point <= 'Z' ? c.code_point + ('a' - 'A') : c.code_point);
        else
            out.append(part.substr(0, c.length));
        part.remove_prefix(c.length);
    }
    return out;
}

std::optional<Key> find_key(std::string_view name)
{
    // The row number is the enum value: "return" matches in row 50, which is Key::Enter.
    for (std::size_t i = 0; i < key_table.size(); ++i)
        for (auto alias : key_table[i].lower_case)
            if (!alias.empty() && alias == name)
                return static_cast<Key>(i);
    return std::nullopt;
}

std::optional<Modifier> find_modifier(std::string_view name)
{
    for (auto const& [alias, modifier] : modifier_table)
        if (alias == name)
            return modifier;
    return std::nullopt;
}

}

std::optional<Shortcut> parse_hotkey(std::string_view text)
{
    Shortcut shortcut;
    // "Ctrl+Shift+/" takes three passes: "ctrl" and "shift" are added as modifiers, then "/" is
    // the key and returns. "Ctrl+" ends in an empty part that is no key, and "Ctrl++" has an empty
    // middle part that is no modifier, so both give none.
    for (;;) {
        auto plus = text.find('+');
        // Without a "+" left, `plus` is npos and substr takes the whole remainder.
        auto part = lower_case(text::trim(text.substr(0, plus)));
        if (plus == std::string_view::npos) {
            auto key = find_key(part);
            if (!key)
                return std::nullopt;
            shortcut.key = *key;
            return shortcut;
        }
        auto modifier = find_modifier(part);
        if (!modifier)
            return std::nullopt;
        // Modifiers form a set, so "Shift+Ctrl+A" and "Ctrl+Shift+A" parse to equal shortcuts.
        shortcut.modifiers.add(*modifier);
        text.remove_prefix(plus + 1);
    }
}

Shortcut default_shortcut()
{
    return parse_hotkey("Ctrl+/").value_or(Shortcut {{Modifier::Control}, Key::Slash});
}

std::string_view key_name(Key key)
{
    // The index is not bounds-checked, so `key` must be one of the named enumerators.
    return key_table[std::to_underlying(key)].canonical;
}

std::string describe(Shortcut const& shortcut)
{
    std::string out;
    // This list fixes the order of the output, whatever order was typed: "shift+ctrl+a" is
    // described as "Ctrl+Shift+A". The result parses back to the same shortcut, because each
    // canonical name, once lower-cased, is among the accepted ones.
    for (auto [modifier, name] : {std::pair {Modifier::Control, "Ctrl+"}, std::pair {Modifier::Alt, "Alt+"},
             std::pair {Modifier::Shift, "Shift+"}, std::pair {Modifier::Super, "Super+"}})
        if (shortcut.modifiers.has(modifier))
            out += name;
    out += key_name(shortcut.key);
    return out;
}

}
