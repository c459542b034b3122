/*
 * Runs the step that puts a text into the target program, by typing or by pasting, against a
 * desktop that records its actions as strings. A test first arranges failures in the recording
 * desktop's state, then drives the coroutine to its end through deliver() and compares the
 * returned delivery with the recorded actions. Some tests also look at the clipboard or the
 * captured log. Loops over cases replace the desktop before a case starts, since actions and
 * arranged failures would carry over; the log capture is not replaced and spans the whole test.
 */
#include "output/output_text.hpp"
#include "support/log_capture.hpp"
#include "support/recording_desktop.hpp"
#include "support/run_coroutine.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using namespace sayo;
using Actions = std::vector<std::string>;
using output::Delivery;
using output::DeliveryMethod;
using output::DeliveryWarning;

namespace {

class OutputTextTest : public ::testing::Test {
protected:
    // Builds the output step for a desktop of the given session and blocks until its coroutine has
    // a result. The defaults describe an X11 session with no typing path named; the Wayland test
    // passes both.
    std::expected<Delivery, std::string> deliver(std::string text, std::string mode, platform::SessionKind session = platform::SessionKind::X11,
        std::optional<platform::TypingPath> typing = std::nullopt)
    {
        auto step = output::output_text(m_runtime.blocking_pool(), m_desktop.desktop(session, typing), std::move(text), std::move(mode));
        return test::run_coroutine(m_runtime.executor(), std::move(step));
    }

    // Declared first and so destroyed last: the desktop and the log capture are gone before the
    // executor and the pool that ran the step.
    Runtime m_runtime {2, 1};
    test::RecordingDesktop m_desktop;
    test::LogCapture m_log;
};

}

TEST_F(OutputTextTest, KeyboardModeTypes)
{
    EXPECT_EQ(deliver("hi\nthere", "keyboard"), (Delivery {DeliveryMethod::Typed, std::nullopt}));
    // The line break splits the text into two groups, and goes out as Return clicked while Shift
    // is held.
    EXPECT_EQ(m_desktop.actions(), (Actions {"text:hi", "pause:5", "press:Shift", "click:Return", "release:Shift", "text:there", "pause:5"}));
}

TEST_F(OutputTextTest, AnyModeButExactlyKeyboardPastes)
{
    // The mode is compared as exact text: a capital K or an empty string already means pasting.
    for (auto mode : {"clipboard", "Keyboard", ""}) {
        SCOPED_TRACE(mode);
        m_desktop = test::RecordingDesktop {};
        EXPECT_EQ(deliver("hi", mode), (Delivery {DeliveryMethod::Pasted, std::nullopt}));
        // The clipboard is filled before the shortcut, with a pause between them, so the target
        // finds the new text when it handles Control+V.
        EXPECT_EQ(m_desktop.actions(), (Actions {"clipboard-set:hi", "pause:20", "press:Control", "click:v", "release:Control"}));
    }
}

TEST_F(OutputTextTest, FailedTypingFallsBackToPastingWithAWarning)
{
    // Text groups count from 0. The 250 characters go out as groups of 200 and 50, so failing at 1
    // lets the first group through and refuses the second.
    m_desktop.state().fail_text_at = 1;
    EXPECT_EQ(deliver(std::string(250, 'x'), "keyboard"),
        (Delivery {DeliveryMethod::Pasted, DeliveryWarning {"output_fallback_clipboard", "Output error: Failed to type text: text refused"}}));
    // What was typed stays typed; only the rest is pasted, so nothing appears twice.
    EXPECT_EQ(m_desktop.actions(), (Actions {"text:" + std::string(200, 'x'), "pause:5", "clipboard-set:" + std::string(50, 'x'), "pause:20", "press:Control", "click:v", "release:Control"}));
    EXPECT_TRUE(m_log.has("warning Keyboard output failed: Output error: Failed to type text: text refused, falling back to clipboard"));
    EXPECT_TRUE(m_log.has("info Output fell back to clipboard"));
}

TEST_F(OutputTextTest, TheFallbackPastesOnlyWhatWasNotTyped)
{
    // The text offers three places to stop: group 0, the Return between the lines, and group 1.
    // When the Return is refused, the line break itself is still owed, so the pasted rest begins
    // with it.
    struct Case {
        std::string name;
        std::function<void(test::RecordingDesktop::State&)> arrange;
        std::string pasted;
    } const cases[] = {
        {"nothing typed", [](auto& s) { s.fail_text_at = 0; }, "first line\nsecond"},
        {"the line break refused", [](auto& s) { s.fail_key = "click:Return"; }, "\nsecond"},
        {"the second line refused", [](auto& s) { s.fail_text_at = 1; }, "second"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_desktop = test::RecordingDesktop {};
        c.arrange(m_desktop.state());
        auto delivered = deliver("first line\nsecond", "keyboard");
        ASSERT_TRUE(delivered.has_value());
        auto actions = m_desktop.actions();
        // The actions before the paste differ from case to case, so the clipboard action is
        // searched for instead of being expected at a fixed index.
        auto set = std::find_if(actions.begin(), actions.end(), [](auto const& a) { return a.starts_with("clipboard-set:"); });
        ASSERT_NE(set, actions.end());
        EXPECT_EQ(*set, "clipboard-set:" + c.pasted);
        EXPECT_EQ(delivered->method, DeliveryMethod::Pasted);
        ASSERT_TRUE(delivered->warning.has_value());
        EXPECT_EQ(delivered->warning->code, "output_fallback_clipboard");
    }
}

TEST_F(OutputTextTest, TypingThatStopsMidGroupNeverPutsTextInTwice)
{
    // The second group (after 200 x) fails once some of its keys went out.
    std::string const text = std::string(200, 'x') + std::string(50, 'y') + "\nend";
    struct Case {
        std::string name;
        // What the desktop reports about the failing group: how many characters surely went out,
        // and whether more may have followed. With {20, false}, 20 of the 50 y are typed and the
        // other 30 are pasted with the last line.
        platform::InjectedPart part;
        Actions after_typing;
        DeliveryMethod method;
        std::string clipboard;
    } const cases[] = {
        {"nothing of the group went out", {0, false}, {"clipboard-set:" + std::string(50, 'y') + "\nend", "pause:20", "press:Control", "click:v", "release:Control"},
            DeliveryMethod::Pasted, std::string(50, 'y') + "\nend"},
        {"a known part went out", {20, false},
            {"text:" + std::string(20, 'y'), "clipboard-set:" + std::string(30, 'y') + "\nend", "pause:20", "press:Control", "click:v", "release:Control"},
            DeliveryMethod::Pasted, std::string(30, 'y') + "\nend"},
        // Keys were sent but their arrival was never confirmed: nothing is pasted, the whole text
        // waits on the clipboard.
        {"the rest went out unconfirmed", {20, true}, {"text:" + std::string(20, 'y'), "clipboard-set:" + text}, DeliveryMethod::LeftOnClipboard, text},
        {"nothing confirmed", {0, true}, {"clipboard-set:" + text}, DeliveryMethod::LeftOnClipboard, text},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_desktop = test::RecordingDesktop {};
        // Group 0 is the 200 x, so index 1 is the group of 50 y.
        m_desktop.state().fail_text_at = 1;
        m_desktop.state().fail_text_part = c.part;
        auto delivered = deliver(text, "keyboard");
        ASSERT_TRUE(delivered.has_value()) << delivered.error();
        EXPECT_EQ(delivered->method, c.method);
        // The warning is the same whether the rest was pasted or the whole text was left on the
        // clipboard; the method tells the two apart.
        EXPECT_EQ(delivered->warning, (DeliveryWarning {"output_fallback_clipboard", "Output error: Failed to type text: text refused"}));
        Actions expected {"text:" + std::string(200, 'x'), "pause:5"};
        expected.insert(expected.end(), c.after_typing.begin(), c.after_typing.end());
        EXPECT_EQ(m_desktop.actions(), expected);
        EXPECT_EQ(m_desktop.clipboard(), c.clipboard);
    }
    // Written by the cases whose second value is true; the capture still holds their lines after
    // the loop.
    EXPECT_TRUE(m_log.has("warning Keyboard output failed: Output error: Failed to type text: text refused; it is not known how much of "
                          "the text arrived, so the whole text is left on the clipboard without pasting it"));
}

TEST_F(OutputTextTest, FailuresReturnTheTextToReport)
{
    // When typing and its fallback both fail, the message quotes both reasons. In clipboard mode
    // there was no first attempt, so the clipboard error stands alone. A failing injector breaks
    // both paths at once, because the paste shortcut needs one too.
    struct Case {
        std::string name;
        std::string mode;
        std::function<void(test::RecordingDesktop::State&)> arrange;
        std::string error;
    } cases[] = {
        {"both paths", "keyboard", [](auto& s) { s.create_error = "no X display"; },
            "Both keyboard (Output error: Failed to create input injector: no X display) and clipboard (Output error: Failed to create input injector: no X display) output failed"},
        {"both paths, clipboard refused", "keyboard", [](auto& s) { s.fail_text_at = 0; s.clipboard_set_error = "busy"; },
            "Both keyboard (Output error: Failed to type text: text refused) and clipboard (Output error: Failed to set clipboard: busy) output failed"},
        {"clipboard mode", "clipboard", [](auto& s) { s.clipboard_set_error = "busy"; },
            "Output error: Failed to set clipboard: busy"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_desktop = test::RecordingDesktop {};
        c.arrange(m_desktop.state());
        auto delivered = deliver("text", c.mode);
        ASSERT_FALSE(delivered.has_value());
        EXPECT_EQ(delivered.error(), c.error);
    }
}

TEST_F(OutputTextTest, WaylandKeyboardModeTypesWhereATypingPathWorksAndElseLeavesTheTextOnTheClipboard)
{
    struct Case {
        // The path the Wayland desktop offers for typing; Clipboard means that there is none, and
        // the text has to wait for the user to paste it.
        platform::TypingPath typing;
        bool typed; // else left on the clipboard with the warning
    };
    for (auto const& c : {Case {platform::TypingPath::VirtualKeyboard, true}, Case {platform::TypingPath::RemoteDesktop, true},
             Case {platform::TypingPath::Clipboard, false}}) {
        SCOPED_TRACE(platform::to_string(c.typing));
        m_desktop = test::RecordingDesktop();
        auto delivered = deliver("hi", "keyboard", platform::SessionKind::Wayland, c.typing);
        ASSERT_TRUE(delivered.has_value()) << delivered.error();
        if (c.typed) {
            EXPECT_EQ(delivered->method, DeliveryMethod::Typed);
            EXPECT_FALSE(delivered->warning.has_value());
            EXPECT_EQ(m_desktop.actions(), (Actions {"text:hi", "pause:5"}));
        } else {
            EXPECT_EQ(delivered->method, DeliveryMethod::LeftOnClipboard);
            // No detail goes with this code, unlike the fallback warning: no attempt at typing
            // failed, there was no way to make one.
            EXPECT_EQ(delivered->warning, (DeliveryWarning {"output_wayland_unsupported", std::nullopt}));
            // A single action: the clipboard is set and no Control+V follows.
            EXPECT_EQ(m_desktop.actions(), (Actions {"clipboard-set:hi"}));
        }
    }
}

TEST_F(OutputTextTest, TypingThatFailsOnceEverythingWentOutLeavesTheClipboardAlone)
{
    // The last line break's Return went out and only Shift's release failed: the whole text is
    // in the target. Nothing is left to paste, so the user's clipboard keeps its text and no
    // paste shortcut goes to the target (an empty paste, or one of a lone control character,
    // would only replace what the user had copied).
    struct Case {
        std::string name;
        std::string text;
        Actions actions;
    } const cases[] = {
        {"a closing line break", "hi\n", {"text:hi", "pause:5", "press:Shift", "click:Return"}},
        {"a closing CR LF", "hi\r\n", {"text:hi", "pause:5", "press:Shift", "click:Return"}},
        {"a control character after it", "hi\n\x07", {"text:hi", "pause:5", "press:Shift", "click:Return"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_desktop = test::RecordingDesktop {};
        // Put there beforehand, so that the comparison at the end would show an overwritten
        // clipboard.
        m_desktop.state().clipboard = "the user's copy";
        // A refused key is not recorded, which is why the expected actions stop at the Return. The
        // \x07 of the last case is not typed and does not count as text still owed.
        m_desktop.state().fail_key = "release:Shift";
        auto delivered = deliver(c.text, "keyboard");
        ASSERT_TRUE(delivered.has_value()) << delivered.error();
        EXPECT_EQ(delivered->method, DeliveryMethod::Typed);
        EXPECT_EQ(m_desktop.actions(), c.actions);
        EXPECT_EQ(m_desktop.clipboard(), "the user's copy");
    }
}
