/*
 * Runs pipeline::capture_selected_text against a scripted desktop that records what is done to it,
 * so no real clipboard or keyboard is touched. Each test fills the desktop's state first, makes
 * one capture per desktop, then compares the returned text, the ordered action list, the clipboard
 * left behind and the log. The sequence being pinned is save, sentinel, Ctrl+C, pause, read,
 * restore, and the failure tests show where it is cut short and whether the restore still runs.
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
    // MatchesRegex must match the whole string, so anything extra before or after the sentinel
    // fails too. The process id is taken at run time because it differs between runs.
    EXPECT_THAT(sentinel, MatchesRegex("__sayo_nolvik_copy_sentinel_" + std::to_string(getpid()) + "_[0-9]{19}__"));
    // Two calls in a row share the process id, so the digits after it have to differ.
    EXPECT_NE(sentinel, pipeline::copy_sentinel());
}

namespace {

// The zero byte and 0xff would expose a copy that stops at a terminator or treats the picture as
// text.
platform::ClipboardItem picture()
{
    return {"image/png", "image/png", 8, {0x89, 'P', 'N', 'G', 0x00, 0xff, 0x0d, 0x0a}};
}

}

TEST(SelectedText, CopiesTheSelectionAndPutsTheUsersClipboardBack)
{
    test::LogCapture log;
    test::RecordingDesktop desktop;
    desktop.state().clipboard = "user's text";
    desktop.state().selection = "selected words";

    EXPECT_EQ(pipeline::capture_selected_text(desktop.desktop()), "selected words");
    auto actions = desktop.actions();
    // Fatal on purpose: the lines below index the list and build a range from its third entry.
    ASSERT_EQ(actions.size(), 8u);
    EXPECT_EQ(actions[0], "clipboard-save");
    // The sentinel changes with each call, so this entry is matched by pattern and the six after
    // it are compared exactly.
    EXPECT_THAT(actions[1], MatchesRegex("clipboard-set:__sayo_nolvik_copy_sentinel_[0-9]+_[0-9]+__"));
    EXPECT_EQ(Actions(actions.begin() + 2, actions.end()),
        (Actions {"press:Control", "click:c", "release:Control", "pause:100", "clipboard-read", "clipboard-restore:text/plain"}));
    EXPECT_EQ(desktop.clipboard(), "user's text");
    // The lengths are those of the strings above: "user's text" has 11 characters and "selected
    // words" has 14. Text alone was on the clipboard, hence one form.
    EXPECT_TRUE(log.has("info Selected text capture: backup_len=11, backup_forms=1, selected_len=14"));
}

TEST(SelectedText, OutcomesForWhatTheClipboardHeldAndWhatWasSelected)
{
    struct Case {
        std::string name;
        std::optional<std::string> before; // the clipboard's text form
        std::vector<platform::ClipboardItem> forms; // what it held beside (or instead of) text
        // No value means nothing is selected.
        std::optional<std::string> selection;
        // White space alone gives no value, but around real text it is returned untrimmed.
        std::optional<std::string> result;
    } cases[] = {
        {"nothing selected", "user's text", {}, std::nullopt, std::nullopt},
        // The sentinel came in between, so an equal selection is still a fresh copy.
        {"selection equals the clipboard", "same", {}, "same", "same"},
        {"white space only", "user's text", {}, " \n\t ", std::nullopt},
        {"white space kept around text", "user's text", {}, "  two words \n", "  two words \n"},
        {"an empty clipboard", std::nullopt, {}, "picked", "picked"},
        {"an empty clipboard and nothing selected", std::nullopt, {}, std::nullopt, std::nullopt},
        {"a picture", std::nullopt, {picture()}, "picked", "picked"},
        {"a picture, nothing selected", std::nullopt, {picture()}, std::nullopt, std::nullopt},
        {"a picture with its name as text", "photo.png", {picture()}, "picked", "picked"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        test::RecordingDesktop desktop;
        desktop.state().clipboard = c.before;
        desktop.state().clipboard_forms = c.forms;
        desktop.state().selection = c.selection;
        EXPECT_EQ(pipeline::capture_selected_text(desktop.desktop()), c.result);
        // Exactly what was there: no text appears where there was none, no picture is lost.
        EXPECT_EQ(desktop.clipboard(), c.before);
        EXPECT_EQ(desktop.clipboard_forms(), c.forms);
        bool said_no_fresh_text = log.has("debug Selected text capture did not produce fresh clipboard text");
        // Checked both ways: the message must appear when there is no result and must be absent
        // when there is one.
        EXPECT_EQ(said_no_fresh_text, !c.result.has_value());
    }
}

TEST(SelectedText, KeyFailuresAreLoggedOrIgnoredAndTheClipboardIsStillRestored)
{
    struct Case {
        std::string name;
        // Runs after the common setup, just before the capture, and adds the one failure of the
        // case.
        std::function<void(test::RecordingDesktop::State&)> arrange;
        // A refused key is missing from this list, yet Control is released even when its press was
        // refused, so it can't stay held down.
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
        desktop.state().clipboard_forms = {picture()};
        desktop.state().selection = "never copied";
        c.arrange(desktop.state());
        EXPECT_EQ(pipeline::capture_selected_text(desktop.desktop()), std::nullopt);
        auto actions = desktop.actions();
        Actions keys;
        // Keeps the key actions alone, in order; clipboard and pause entries are left to the other
        // checks.
        for (auto const& a : actions)
            if (a.starts_with("press:") || a.starts_with("click:") || a.starts_with("release:"))
                keys.push_back(a);
        EXPECT_EQ(keys, c.keys);
        // Being last, the restore comes after the key release, and it carries both the text and
        // the picture.
        EXPECT_EQ(actions.back(), "clipboard-restore:text/plain,image/png");
        EXPECT_EQ(desktop.clipboard(), "user's text");
        bool logged = log.has("debug Selected text copy shortcut could not be sent");
        EXPECT_EQ(logged, c.logged);
    }
}

TEST(SelectedText, AClipboardThatCannotBeSavedWholeIsNotBorrowed)
{
    // An owner that does not answer in time, or a picture past the limits: nothing is copied,
    // and whatever the user had stays where it is.
    test::LogCapture log;
    test::RecordingDesktop desktop;
    desktop.state().clipboard_forms = {picture()};
    // The error is scripted, not measured: the picture itself has just 8 bytes. The same text must
    // reappear at the end of the warning.
    desktop.state().clipboard_save_error = "the clipboard's image/png is larger than 33554432 bytes";
    desktop.state().selection = "words";
    EXPECT_EQ(pipeline::capture_selected_text(desktop.desktop()), std::nullopt);
    // A single entry proves that no sentinel was written, no key was sent and no restore was
    // tried.
    EXPECT_EQ(desktop.actions(), (Actions {"clipboard-save"}));
    EXPECT_EQ(desktop.clipboard_forms(), (std::vector {picture()}));
    EXPECT_TRUE(log.has("warning Selected text capture skipped, the clipboard is left as it is: the clipboard's image/png is larger than 33554432 bytes"));
}

TEST(SelectedText, ClipboardWriteFailuresAreToldAndPutTheBackupBack)
{
    {
        SCOPED_TRACE("the sentinel refused: no copy without it");
        test::LogCapture log;
        test::RecordingDesktop desktop;
        desktop.state().clipboard = "user's text";
        desktop.state().selection = "words";
        desktop.state().clipboard_set_error = "busy";
        EXPECT_EQ(pipeline::capture_selected_text(desktop.desktop()), std::nullopt);
        // No key or read entry appears, but the backup is put back even though the sentinel write
        // failed.
        EXPECT_EQ(desktop.actions(), (Actions {"clipboard-save", "clipboard-restore:text/plain"}));
        EXPECT_TRUE(log.has("warning Selected text capture skipped, the clipboard refused the sentinel: busy"));
    }
    {
        SCOPED_TRACE("the restore refused: the selection still counts, the failure is logged");
        test::LogCapture log;
        test::RecordingDesktop desktop;
        desktop.state().clipboard = "user's text";
        desktop.state().selection = "words";
        desktop.state().clipboard_restore_error = "no owner window";
        // The text was already read when the restore failed, so it is still returned and the log
        // alone carries the error.
        EXPECT_EQ(pipeline::capture_selected_text(desktop.desktop()), "words");
        EXPECT_TRUE(log.has("error The clipboard could not be put back after the selected text capture: no owner window"));
    }
}
