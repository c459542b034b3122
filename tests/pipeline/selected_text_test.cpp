/*
 * Checks how selected text is fetched by way of the clipboard: the old text is backed up, a unique
 * sentinel is put in its place, Control+C is sent, and after a pause the clipboard is read and the
 * backup restored. The sentinel is what tells a fresh copy from text that was there before.
 * RecordingDesktop plays the clipboard, the selection and the keys from a state the tests set up,
 * and keeps the list of actions for them to compare.
 */
#include "pipeline/selected_text.hpp"
#include "support/log_capture.hpp"
#include "support/recording_desktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace sayo;
using Actions = std::vector<std::string>;
using ::testing::MatchesRegex;

TEST(SelectedText, SentinelNamesThisProcessAndTheTime)
{
    auto sentinel = pipeline::copy_sentinel();
    EXPECT_THAT(sentinel, MatchesRegex("__sayo_nolvik_copy_sentinel_" + std::to_string(getpid()) + "_[0-9]{19}__"));
    // Two calls in a row must differ, so a sentinel left by one capture cannot pass for that of
    // the next.
    EXPECT_NE(sentinel, pipeline::copy_sentinel());
}

TEST(SelectedText, CopiesTheSelectionAndPutsTheUsersClipboardBack)
{
    test::LogCapture log;
    test::RecordingDesktop desktop;
    desktop.state().clipboard = "user's text";
    desktop.state().selection = "selected words";

    EXPECT_EQ(pipeline::capture_selected_text(desktop.desktop()), "selected words");
    auto actions = desktop.actions();
    // Asserted, not just expected, because the lines below index into the list and would read past
    // a shorter one.
    ASSERT_EQ(actions.size(), 8u);
    EXPECT_EQ(actions[0], "clipboard-read");
    // The sentinel changes from run to run, so this action is matched by pattern and the six after
    // it are compared exactly.
    EXPECT_THAT(actions[1], MatchesRegex("clipboard-set:__sayo_nolvik_copy_sentinel_[0-9]+_[0-9]+__"));
    EXPECT_EQ(Actions(actions.begin() + 2, actions.end()),
        (Actions {"press:Control", "click:c", "release:Control", "pause:100", "clipboard-read", "clipboard-set:user's text"}));
    EXPECT_EQ(desktop.clipboard(), "user's text");
    // Only lengths are logged: "user's text" has 11 characters and "selected words" has 14.
    EXPECT_TRUE(log.has("info Selected text capture: backup_len=11, selected_len=14"));
}

TEST(SelectedText, OutcomesForWhatTheClipboardHeldAndWhatWasSelected)
{
    // White space decides only whether there is a result and is not trimmed from it: " \n\t "
    // gives none, while "  two words \n" comes back whole. Where the clipboard held no text there
    // is none to restore, and it ends up empty.
    struct Case {
        std::string name;
        std::optional<std::string> before; // none: the clipboard held no text (an image, say)
        std::optional<std::string> selection;
        std::optional<std::string> result;
        std::string after;
    } cases[] = {
        {"nothing selected", "user's text", std::nullopt, std::nullopt, "user's text"},
        // The sentinel came in between, so an equal selection is still a fresh copy.
        {"selection equals the clipboard", "same", "same", "same", "same"},
        {"white space only", "user's text", " \n\t ", std::nullopt, "user's text"},
        {"white space kept around text", "user's text", "  two words \n", "  two words \n", "user's text"},
        {"clipboard held no text", std::nullopt, "picked", "picked", ""},
        {"no text and nothing selected", std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        test::RecordingDesktop desktop;
        desktop.state().clipboard = c.before;
        desktop.state().selection = c.selection;
        EXPECT_EQ(pipeline::capture_selected_text(desktop.desktop()), c.result);
        EXPECT_EQ(desktop.clipboard(), c.after);
        bool said_no_fresh_text = log.has("debug Selected text capture did not produce fresh clipboard text");
        // The message must appear exactly when there is no result, so a successful capture that
        // logs it fails too.
        EXPECT_EQ(said_no_fresh_text, !c.result.has_value());
    }
}

TEST(SelectedText, KeyFailuresAreLoggedOrIgnoredAndTheClipboardIsStillRestored)
{
    // The desktop does not list a refused key, so a refused Control press leaves only the release.
    // That release is expected after either refusal, since Control would otherwise stay held down.
    // A refused click is ignored without the log message.
    struct Case {
        std::string name;
        std::function<void(test::RecordingDesktop::State&)> arrange;
        Actions keys;
        bool logged;
    } cases[] = {
        {"no injector", [](auto& s) { s.create_error = "no X display"; }, {}, true},
        {"Control press refused", [](auto& s) { s.fail_key = "press:Control"; }, {"release:Control"}, true},
        {"copy click refused", [](auto& s) { s.fail_key = "click:c"; }, {"press:Control", "release:Control"}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        test::RecordingDesktop desktop;
        desktop.state().clipboard = "user's text";
        desktop.state().selection = "never copied";
        // Runs after the common values are set, so a case adds just its own failure.
        c.arrange(desktop.state());
        EXPECT_EQ(pipeline::capture_selected_text(desktop.desktop()), std::nullopt);
        auto actions = desktop.actions();
        // Clipboard actions and pauses are in the same list, so only the key actions are picked
        // out for the comparison.
        Actions keys;
        for (auto const& a : actions)
            if (a.starts_with("press:") || a.starts_with("click:") || a.starts_with("release:"))
                keys.push_back(a);
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(actions.back(), "clipboard-set:user's text");
        bool logged = log.has("debug Selected text copy shortcut could not be sent");
        EXPECT_EQ(logged, c.logged);
    }
}

TEST(SelectedText, AnUnreadableClipboardIsLeftEmpty)
{
    test::RecordingDesktop desktop;
    desktop.state().clipboard = "cannot be read";
    desktop.state().clipboard_unreadable = true;
    desktop.state().selection = "words";
    // With reads failing there is neither a backup to put back nor a copy to return, even though
    // words were selected.
    EXPECT_EQ(pipeline::capture_selected_text(desktop.desktop()), std::nullopt);
    EXPECT_EQ(desktop.clipboard(), "");
}
