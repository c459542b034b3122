#include "output/separator.hpp"

#include <gtest/gtest.h>

using namespace sayo;
using namespace std::chrono_literals;
using output::PreviousDelivery;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t notes = 0x1a00007;
constexpr std::uint64_t browser = 0x2c00003;
constexpr std::uint32_t editor_pid = 4242;

}

// Whether the second of two dictations is set apart from the first: the previous text's ending,
// the new text's beginning, the window and the time between them.
TEST(SeparatorBefore, ASpaceOnlyWhereTwoDictationsIntoOneWindowWouldRunTogether)
{
    auto const t0 = Clock::now();
    struct Case {
        char const* name;
        std::string previous_text;
        std::uint64_t previous_window;
        std::string text;
        std::uint64_t window;
        Clock::duration after;
        std::string_view expected;
    } const cases[] = {
        {"english words", "Let it be", notes, "that's fine", notes, 3s, " "},
        {"russian words", "Привет", notes, "как дела", notes, 3s, " "},
        {"after a full stop", "Готово.", notes, "Дальше", notes, 3s, " "},
        {"after a question mark", "Is it?", notes, "Yes", notes, 3s, " "},
        {"after a closing guillemet", "«Да»", notes, "сказал он", notes, 3s, " "},
        {"before an em dash", "Москва", notes, "— столица", notes, 3s, " "},
        {"a digit after a word", "item", notes, "42", notes, 3s, " "},
        {"an emoji after a word", "done", notes, "\xF0\x9F\x91\x8D", notes, 3s, " "},
        {"just inside the limit", "first", notes, "second", notes, 60s, " "},
        {"previous ends with a space", "Let it be ", notes, "that's fine", notes, 3s, ""},
        {"previous ends with a line break", "Список:\n", notes, "первое", notes, 3s, ""},
        {"previous ends with a no-break space", "100\u00A0", notes, "рублей", notes, 3s, ""},
        {"previous ends with an opening bracket", "see (", notes, "below", notes, 3s, ""},
        {"previous ends with an opening guillemet", "он сказал «", notes, "нет", notes, 3s, ""},
        {"new starts with a space", "first", notes, " second", notes, 3s, ""},
        {"new starts with a comma", "Привет", notes, ", мир", notes, 3s, ""},
        {"new starts with a full stop", "the end", notes, ".", notes, 3s, ""},
        {"new starts with an ellipsis", "и вот", notes, "\u2026 тишина", notes, 3s, ""},
        {"new starts with a question mark", "really", notes, "?", notes, 3s, ""},
        {"new starts with a colon", "Note", notes, ": later", notes, 3s, ""},
        {"new starts with a semicolon", "one", notes, "; two", notes, 3s, ""},
        {"new starts with an exclamation mark", "Ура", notes, "!", notes, 3s, ""},
        {"new starts with a closing bracket", "(see", notes, ") here", notes, 3s, ""},
        {"new starts with a closing guillemet", "«цитата", notes, "» конец", notes, 3s, ""},
        {"chinese after chinese", "你好", notes, "世界", notes, 3s, ""},
        {"japanese after english", "Tokyo", notes, "東京", notes, 3s, ""},
        {"another window", "Let it be", notes, "that's fine", browser, 3s, ""},
        {"too late", "Let it be", notes, "that's fine", notes, 61s, ""},
        {"an unknown window now", "Let it be", notes, "that's fine", 0, 3s, ""},
        {"an empty new text", "Let it be", notes, "", notes, 3s, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto previous = output::delivery_record(c.previous_text, c.previous_window, editor_pid, t0);
        ASSERT_TRUE(previous.has_value());
        EXPECT_EQ(output::separator_before(c.text, c.window, editor_pid, t0 + c.after, previous), c.expected);
    }
}

TEST(SeparatorBefore, NothingIsJoinedToADeliveryNobodyCanPlace)
{
    auto const t0 = Clock::now();
    EXPECT_EQ(output::separator_before("second", notes, editor_pid, t0, std::nullopt), "") << "no delivery before";
    EXPECT_EQ(output::delivery_record("first", 0, editor_pid, t0), std::nullopt) << "a window without an id is not remembered";
    auto empty = output::delivery_record("", notes, editor_pid, t0);
    EXPECT_EQ(output::separator_before("second", notes, editor_pid, t0 + 1s, empty), "") << "an empty text ends in nothing";
}

// The previous text's last character is kept whole, whatever its length in bytes; a text cut in
// the middle of a character ends in that byte and is not taken for a space.
TEST(SeparatorBefore, TheLastCharacterIsKeptWhole)
{
    auto const t0 = Clock::now();
    struct Case {
        std::string text;
        std::string last;
    } const cases[] = {
        {"word", "d"},
        {"слово", "\xD0\xBE"},
        {"и\u2026", "\u2026"},
        {"ok \xF0\x9F\x91\x8D", "\xF0\x9F\x91\x8D"},
        {"cut \xF0\x9F\x91", "\x91"},
    };
    for (auto const& c : cases) {
        auto record = output::delivery_record(c.text, notes, editor_pid, t0);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->last_char, c.last) << c.text;
        EXPECT_EQ(record->window_id, notes);
    }
}

// A window id names a window only while it lives: the X server hands the same ids to the next
// program that connects (and to the same program started again). With the process the window
// belongs to, such a successor is told from the window the last text went into.
TEST(SeparatorBefore, AWindowIdNowOfAnotherProcessIsAnotherWindow)
{
    auto const t0 = Clock::now();
    struct Case {
        char const* name;
        std::uint32_t previous_pid;
        std::uint32_t pid;
        std::string_view expected;
    } const cases[] = {
        {"the same process", editor_pid, editor_pid, " "},
        {"another process", editor_pid, 5151, ""},
        {"its process unknown now", editor_pid, 0, ""},
        {"its process unknown before", 0, editor_pid, ""},
        {"neither process known", 0, 0, " "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto previous = output::delivery_record("Let it be", notes, c.previous_pid, t0);
        ASSERT_TRUE(previous.has_value());
        EXPECT_EQ(output::separator_before("that's fine", notes, c.pid, t0 + 3s, previous), c.expected);
    }
}
