/*
 * Checks how a hotkey text becomes a shortcut and how a shortcut is named again. A table of texts
 * goes through parse_hotkey, and each result is compared by its description or must be absent. The
 * remaining tests fix the default shortcut and the order in which describe lists modifiers.
 */
#include "hotkey/shortcut.hpp"

#include <gtest/gtest.h>

namespace sayo::hotkey {
namespace {

// A text and the shortcut it must give; nullopt means that the text must be rejected.
struct ParseCase {
    std::string text;
    std::optional<Shortcut> expected;
};

Shortcut ctrl_slash {{Modifier::Control}, Key::Slash};

class ParseHotkey : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseHotkey, GivesTheShortcutOrNothing)
{
    auto const& c = GetParam();
    auto parsed = parse_hotkey(c.text);
    // Has to be an ASSERT: it ends the test on a mismatch, so the dereference of c.expected below
    // is reached only when both sides hold a value.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << "text: \"" << c.text << "\"";
    if (parsed) {
        // Comparing descriptions makes a failure readable, as in \"Ctrl+K\" against \"Alt+K\",
        // where the structs themselves have no such text.
        EXPECT_EQ(describe(*parsed), describe(*c.expected)) << "text: \"" << c.text << "\"";
    }
}

// A text is a list of parts joined by \"+\", each trimmed and matched without regard to case:
// modifiers first, then exactly one key. A key alone is enough (\"F9\"), but modifiers alone are
// not (\"Ctrl+Shift\"). An empty part spoils the whole text, so \"Ctrl++/\", with its parts
// \"Ctrl\", \"\" and \"/\", gives nothing. So does a second key (\"Ctrl+/+A\") or a byte that is
// not valid UTF-8 (\"\\xff\").
INSTANTIATE_TEST_SUITE_P(Texts, ParseHotkey, testing::Values(
    // Spellings of the default.
    ParseCase {"Ctrl+/", ctrl_slash},
    ParseCase {"CONTROL+Slash", ctrl_slash},
    ParseCase {"ctrl + /", ctrl_slash},
    ParseCase {"  Ctrl+slash  ", ctrl_slash},
    ParseCase {"\u3000Ctrl\u00a0+\t/\u2003", ctrl_slash}, // Unicode white space is trimmed too
    ParseCase {"Ctrl+Ctrl+/", ctrl_slash},                  // a modifier named twice counts once
    // Modifier names.
    ParseCase {"Alt+Space", Shortcut {{Modifier::Alt}, Key::Space}},
    ParseCase {"Option+Space", Shortcut {{Modifier::Alt}, Key::Space}},
    ParseCase {"Shift+F12", Shortcut {{Modifier::Shift}, Key::F12}},
    ParseCase {"Win+Z", Shortcut {{Modifier::Super}, Key::Z}},
    ParseCase {"Cmd+Z", Shortcut {{Modifier::Super}, Key::Z}},
    ParseCase {"meta+z", Shortcut {{Modifier::Super}, Key::Z}},
    ParseCase {"SUPER+z", Shortcut {{Modifier::Super}, Key::Z}},
    ParseCase {"Ctrl+Alt+Shift+Win+K", Shortcut {{Modifier::Control, Modifier::Alt, Modifier::Shift, Modifier::Super}, Key::K}},
    // Key names and their aliases.
    ParseCase {"F9", Shortcut {{}, Key::F9}},
    ParseCase {"f1", Shortcut {{}, Key::F1}},
    ParseCase {"Ctrl+0", Shortcut {{Modifier::Control}, Key::Digit0}},
    ParseCase {"Ctrl+9", Shortcut {{Modifier::Control}, Key::Digit9}},
    ParseCase {"Alt+Return", Shortcut {{Modifier::Alt}, Key::Enter}},
    ParseCase {"Alt+Enter", Shortcut {{Modifier::Alt}, Key::Enter}},
    ParseCase {"Esc", Shortcut {{}, Key::Escape}},
    ParseCase {"ctrl+ArrowUp", Shortcut {{Modifier::Control}, Key::Up}},
    ParseCase {"ctrl+right", Shortcut {{Modifier::Control}, Key::Right}},
    ParseCase {"Ctrl+PageDown", Shortcut {{Modifier::Control}, Key::PageDown}},
    ParseCase {"Ctrl+\\", Shortcut {{Modifier::Control}, Key::Backslash}},
    ParseCase {"Ctrl+`", Shortcut {{Modifier::Control}, Key::Backquote}},
    ParseCase {"Ctrl+BackQuote", Shortcut {{Modifier::Control}, Key::Backquote}},
    ParseCase {"Ctrl+[", Shortcut {{Modifier::Control}, Key::BracketLeft}},
    ParseCase {"Ctrl+bracketright", Shortcut {{Modifier::Control}, Key::BracketRight}},
    ParseCase {"Ctrl+'", Shortcut {{Modifier::Control}, Key::Quote}},
    ParseCase {"Ctrl+;", Shortcut {{Modifier::Control}, Key::Semicolon}},
    ParseCase {"Ctrl+-", Shortcut {{Modifier::Control}, Key::Minus}},
    ParseCase {"Ctrl+=", Shortcut {{Modifier::Control}, Key::Equal}},
    ParseCase {"Ctrl+,", Shortcut {{Modifier::Control}, Key::Comma}},
    ParseCase {"Ctrl+.", Shortcut {{Modifier::Control}, Key::Period}},
    ParseCase {"Ctrl+\u212A", Shortcut {{Modifier::Control}, Key::K}}, // KELVIN SIGN lower-cases to "k"
    // Invalid texts.
    ParseCase {"", std::nullopt},
    ParseCase {"   ", std::nullopt},
    ParseCase {"Ctrl+Shift", std::nullopt},
    ParseCase {"Ctrl+", std::nullopt},
    ParseCase {"Ctrl++/", std::nullopt},
    ParseCase {"+/", std::nullopt},
    ParseCase {"Ctrl+Alt+Numpad1", std::nullopt},
    ParseCase {"Ctrl+PrintScreen", std::nullopt},
    ParseCase {"Hyper+A", std::nullopt},
    ParseCase {"Ctrl+F13", std::nullopt},
    ParseCase {"Ctrl+AB", std::nullopt},
    ParseCase {"Ctrl+\u0430", std::nullopt},  // Cyrillic a: keys are named by their US legend
    ParseCase {"Ctrl+\u0130", std::nullopt},  // İ lower-cases to "i" plus a combining dot
    ParseCase {"Ctrl+/+A", std::nullopt},
    ParseCase {"Ctrl+\xff", std::nullopt}));

// Ties the default to the shortcut that the spellings at the top of the table must give.
TEST(DefaultShortcut, IsControlSlash)
{
    EXPECT_EQ(default_shortcut(), ctrl_slash);
}

// The output order is Ctrl, Alt, Shift, Super whatever order was typed, so equal shortcuts get
// equal names. Aliases are lost on the way: \"win\" comes back as \"Super\".
TEST(Describe, NamesModifiersInAFixedOrder)
{
    EXPECT_EQ(describe(*parse_hotkey("shift+win+alt+ctrl+a")), "Ctrl+Alt+Shift+Super+A");
    // Without modifiers the key's name stands alone, with no \"+\" before it.
    EXPECT_EQ(describe(*parse_hotkey("f12")), "F12");
}

}
}
