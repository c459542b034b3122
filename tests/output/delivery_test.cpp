/*
 * Checks what typing and pasting do to the desktop, step by step. A RecordingDesktop stands in for
 * the real one and logs texts, key steps, pauses and clipboard writes as strings such as
 * "text:Hello" or "press:Shift". Failures are arranged in its state before the call under test,
 * and a refused step does not appear in the log. Most tests compare the whole log, so a missing,
 * extra or misplaced step fails them. The last test covers the coroutine versions, which do the
 * same work on a blocking pool.
 */
#include "output/clipboard.hpp"
#include "output/keyboard.hpp"
#include "support/recording_desktop.hpp"
#include "support/run_coroutine.hpp"

#include <gtest/gtest.h>

using namespace sayo;
using Actions = std::vector<std::string>;

namespace {

// Counts pieces, not bytes: 200 times "я" is 400 bytes but 200 characters, which is what the group
// limit is measured in.
std::string repeat(std::string_view piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Many chat programs send the message on a bare Return, while Shift with Return only starts a new
// line. No pause follows a break, unlike a group of text.
Actions line_break() { return {"press:Shift", "click:Return", "release:Shift"}; }

// A line break is three actions, so the expected lists are joined from parts into the flat form in
// which the recorder logs.
Actions concat(std::initializer_list<Actions> parts)
{
    Actions out;
    for (auto const& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct TypingCase {
    // Becomes the end of the test's name, so it must be unique and may hold only letters, digits
    // and underscores.
    std::string name;
    std::string text;
    Actions expected;
};

class TypingTest : public ::testing::TestWithParam<TypingCase> {};

}

TEST_P(TypingTest, InjectsGroupsPausesAndShiftReturnLineBreaks)
{
    test::RecordingDesktop desktop;
    auto typed = output::type_text_now(desktop.desktop(), GetParam().text);
    ASSERT_TRUE(typed.has_value()) << typed.error().display();
    EXPECT_EQ(desktop.actions(), GetParam().expected);
}

// In "\r\n\r\r\nx\n\r" the breaks before the x are CR LF, CR and CR LF, three in all; after it LF
// and CR count as two, because only CR followed by LF is a pair. The literal "\x7f" "c" is split
// because a hex escape takes in every hex digit that follows, and c is one.
INSTANTIATE_TEST_SUITE_P(Texts, TypingTest,
    ::testing::Values(
        TypingCase {"OneLine", "Hello", {"text:Hello", "pause:5"}},
        TypingCase {"TwoLines", "first line\nsecond", concat({{"text:first line", "pause:5"}, line_break(), {"text:second", "pause:5"}})},
        TypingCase {"TrailingNewline", "done\n", concat({{"text:done", "pause:5"}, line_break()})},
        TypingCase {"EmptyLinesKept", "\n\nx", concat({line_break(), line_break(), {"text:x", "pause:5"}})},
        TypingCase {"EmptyText", "", {}},
        // Groups count characters, not bytes: 450 two-byte letters go as 200, 200 and 50.
        TypingCase {"LongLineInThreeGroups", repeat("я", 450),
            {"text:" + repeat("я", 200), "pause:5", "text:" + repeat("я", 200), "pause:5", "text:" + repeat("я", 50), "pause:5"}},
        // An emoji is one character (four bytes) and never split between groups.
        TypingCase {"EmojiAtTheGroupEdge", repeat("a", 199) + "👋👋b",
            {"text:" + repeat("a", 199) + "👋", "pause:5", "text:👋b", "pause:5"}},
        // "\r\n" and a lone "\r" are one line break each; a tab is a space (a Tab key would move
        // the focus out of a form's field); other controls have no character to type.
        TypingCase {"CarriageReturnLineFeedIsOneBreak", "a\r\nb", concat({{"text:a", "pause:5"}, line_break(), {"text:b", "pause:5"}})},
        TypingCase {"LoneCarriageReturnIsABreak", "a\rb\r", concat({{"text:a", "pause:5"}, line_break(), {"text:b", "pause:5"}, line_break()})},
        TypingCase {"EveryKindOfBreakInARow", "\r\n\r\r\nx\n\r", concat({line_break(), line_break(), line_break(), {"text:x", "pause:5"}, line_break(), line_break()})},
        TypingCase {"TabsAreSpaces", "\tone\ttwo\t", {"text: one two ", "pause:5"}},
        TypingCase {"OtherControlsAreLeftOut", "a\bb\x1b\x7f" "c\x01", {"text:abc", "pause:5"}},
        TypingCase {"OnlyControls", "\x1b\x08", {}}),
    [](auto const& info) { return info.param.name; });

TEST(TypingFailures, StopAtTheFirstFailureWithItsMessage)
{
    struct Case {
        std::string name;
        std::function<void(test::RecordingDesktop::State&)> arrange;
        std::string error;
        // The steps that went through before the failure. Typing is not undone, so text already
        // sent stays in the list.
        Actions done;
    } cases[] = {
        {"no injector", [](auto& s) { s.create_error = "cannot open X display :9"; },
            "Output error: Failed to create input injector: cannot open X display :9", {}},
        {"second group refused", [](auto& s) { s.fail_text_at = 1; },
            "Output error: Failed to type text: text refused", {"text:" + repeat("x", 200), "pause:5"}},
        // Shift is let go all the same: the user's next keys must not come out shifted.
        {"Return refused", [](auto& s) { s.fail_key = "click:Return"; },
            "Output error: Key error: key refused",
            {"text:" + repeat("x", 200), "pause:5", "text:" + repeat("x", 50), "pause:5", "press:Shift", "release:Shift"}},
        {"Shift release refused", [](auto& s) { s.fail_key = "release:Shift"; },
            "Output error: Key error: key refused", {"text:" + repeat("x", 200), "pause:5", "text:" + repeat("x", 50), "pause:5", "press:Shift", "click:Return"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecordingDesktop desktop;
        c.arrange(desktop.state());
        // Gives groups of 200 and 50 characters, then a break, then "second". Every case fails at
        // or before the break, so "second" must not show up in a log. The index in fail_text_at
        // starts at 0, so 1 refuses the group of 50.
        auto typed = output::type_text_now(desktop.desktop(), repeat("x", 250) + "\nsecond");
        ASSERT_FALSE(typed.has_value());
        // The error stores its text without the "Output error: " that display() puts in front, so
        // those 14 characters are cut off for the comparison.
        EXPECT_EQ(typed.error(), AppError::output(c.error.substr(std::string("Output error: ").size())));
        EXPECT_EQ(typed.error().display(), c.error);
        EXPECT_EQ(desktop.actions(), c.done);
    }
}

TEST(TypingFailures, TheTypedPartCountsTheTextsOwnBytes)
{
    struct Case {
        std::string name;
        std::string text;
        std::function<void(test::RecordingDesktop::State&)> arrange;
        // Counts bytes of the original text, not of what was typed. In "a\x1b\tbc" the three
        // characters typed are a, a space and b; they reach up to the fourth byte, since the
        // left-out control counts too. In "x\r\ny" the x and the two-byte break make 3.
        std::size_t bytes;
        // True when the refused call may have sent keys all the same, so the byte count is not
        // certain.
        bool unknown;
    } const cases[] = {
        {"after a CR LF break", "x\r\ny", [](auto& s) { s.fail_text_at = 1; }, 3, false},
        {"a part of a group with a left-out control and a tab", "a\x1b\tbc", [](auto& s) { s.fail_text_at = 0; s.fail_text_part = {3, false}; }, 4, false},
        {"keys that may have arrived", "ab\ncd", [](auto& s) { s.fail_text_at = 1; s.fail_text_part = {1, true}; }, 4, true},
        {"Return refused", "a\r\nb", [](auto& s) { s.fail_key = "click:Return"; }, 1, false},
        {"Shift release refused after Return", "a\r\nb", [](auto& s) { s.fail_key = "release:Shift"; }, 3, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecordingDesktop desktop;
        c.arrange(desktop.state());
        // Filled in although the call fails, so that a caller can tell which part of the text is
        // still to be delivered.
        output::TypedPart part;
        ASSERT_FALSE(output::type_text_now(desktop.desktop(), c.text, part).has_value());
        EXPECT_EQ(part.bytes, c.bytes);
        EXPECT_EQ(part.unknown, c.unknown);
    }
}

TEST(Pasting, SetsTheClipboardSettlesThenSendsControlV)
{
    test::RecordingDesktop desktop;
    desktop.state().clipboard = "what the user had";
    auto pasted = output::paste_text_now(desktop.desktop(), "Привет 👋\nsecond line");
    ASSERT_TRUE(pasted.has_value()) << pasted.error().display();
    // The text goes to the clipboard in one piece, its line break included, without the splitting
    // that typing does. The pause comes between setting the clipboard and the keys that make the
    // other program read it.
    EXPECT_EQ(desktop.actions(), (Actions {"clipboard-set:Привет 👋\nsecond line", "pause:20", "press:Control", "click:v", "release:Control"}));
    // The dictated text stays on the clipboard; the previous content is not put back.
    EXPECT_EQ(desktop.clipboard(), "Привет 👋\nsecond line");
}

TEST(Pasting, FailuresSayWhichStepFailedAndNeverLeaveControlDown)
{
    struct Case {
        std::string name;
        std::function<void(test::RecordingDesktop::State&)> arrange;
        // Pressing, clicking and releasing each have their own wording here, whereas typing
        // reports "Key error" for all three.
        std::string error;
        // The injector is created only after the clipboard is set and the pause is over, so a
        // missing one still leaves both steps in the log. A refused v is followed by the release
        // of Control, as a key left down would turn the user's next letters into shortcuts.
        Actions done;
    } cases[] = {
        {"clipboard refused", [](auto& s) { s.clipboard_set_error = "no clipboard on this display"; },
            "Output error: Failed to set clipboard: no clipboard on this display", {}},
        {"no injector", [](auto& s) { s.create_error = "no X display"; },
            "Output error: Failed to create input injector: no X display", {"clipboard-set:text", "pause:20"}},
        {"Control press refused", [](auto& s) { s.fail_key = "press:Control"; },
            "Output error: Key press error: key refused", {"clipboard-set:text", "pause:20"}},
        {"v refused, Control still released", [](auto& s) { s.fail_key = "click:v"; },
            "Output error: Key click error: key refused", {"clipboard-set:text", "pause:20", "press:Control", "release:Control"}},
        {"Control release refused", [](auto& s) { s.fail_key = "release:Control"; },
            "Output error: Key release error: key refused", {"clipboard-set:text", "pause:20", "press:Control", "click:v"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecordingDesktop desktop;
        c.arrange(desktop.state());
        auto pasted = output::paste_text_now(desktop.desktop(), "text");
        ASSERT_FALSE(pasted.has_value());
        EXPECT_EQ(pasted.error().kind(), AppError::Kind::Output);
        EXPECT_EQ(pasted.error().display(), c.error);
        EXPECT_EQ(desktop.actions(), c.done);
    }
}

TEST(BlockingWrappers, RunOnThePoolAndTurnAThrowIntoAnOutputError)
{
    Runtime runtime {1, 1};
    test::RecordingDesktop desktop;
    auto typed = test::run_coroutine(runtime.executor(), output::type_text(runtime.blocking_pool(), desktop.desktop(), "on the pool"));
    EXPECT_TRUE(typed.has_value());
    // The same log as from the direct call, so the wrapper changes where the work runs and not
    // what is done.
    EXPECT_EQ(desktop.actions(), (Actions {"text:on the pool", "pause:5"}));

    // Unlike create_error, which makes the injector report a failure, this one throws. The
    // exception starts in work on the pool and has to come back to the awaiting coroutine as an
    // ordinary error value.
    desktop.state().create_throws = true;
    auto failed_type = test::run_coroutine(runtime.executor(), output::type_text(runtime.blocking_pool(), desktop.desktop(), "x"));
    auto failed_paste = test::run_coroutine(runtime.executor(), output::paste_text(runtime.blocking_pool(), desktop.desktop(), "x"));
    for (auto const& failed : {failed_type, failed_paste}) {
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), AppError::output("Spawn blocking error: injector thread died"));
    }
}
