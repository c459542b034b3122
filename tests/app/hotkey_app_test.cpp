// The global hotkey in the real application: keys sent with XTest (by key code, as a keyboard
// sends them) while another program's window has the focus; the dictation goes to a local speech
// server and its text into that window.
#include "app/desktop_dictation.hpp"

#include <gtest/gtest.h>

using namespace sayo;
using namespace std::chrono_literals;
using test::DesktopDictation;
using test::state_line;

TEST(HotkeyInTheApp, AHoldWithAutoRepeatRecordsOnceAndTypesTheAnswerIntoTheFocusedWindow)
{
    DesktopDictation f;
    f.start();
    f.answer_speech("hello from the hotkey");

    f.press_hotkey();
    ASSERT_TRUE(f.wait_for_state("recording")) << f.app->log();
    // Held for over a second: the server repeats the key about ten times meanwhile.
    f.speak();
    f.release_hotkey();
    ASSERT_TRUE(f.wait_for_state("transcribing")) << f.app->log();
    EXPECT_EQ(f.target->wait_for_text("hello from the hotkey", 30s), "hello from the hotkey");
    ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();

    EXPECT_EQ(f.times_in_log(state_line("recording")), 1u) << f.app->log();
    EXPECT_EQ(f.times_in_log(state_line("transcribing")), 1u) << f.app->log();
    EXPECT_EQ(f.uploads(), 1u);
}

TEST(HotkeyInTheApp, WithTheRussianLayoutActiveLettingGoOfCtrlFirstStillStopsAndTypesExactlyTheText)
{
    DesktopDictation f({.layouts = "us,ru", .layout_group = 1});
    f.start({{"ui_language", "ru"}});
    f.answer_speech("Привет, мир. Проверка");

    // The key that carries "." in the Russian layout is the "/" of the shortcut.
    f.press_hotkey();
    ASSERT_TRUE(f.wait_for_state("recording")) << f.app->log();
    f.speak();
    f.keys({"keyup", f.ctrl});
    std::this_thread::sleep_for(300ms);
    f.keys({"keyup", f.slash});
    // Exactly the text: no Ctrl shortcut fired in the window, no character from the wrong layout.
    EXPECT_EQ(f.target->wait_for_text("Привет, мир. Проверка", 30s), "Привет, мир. Проверка");
    ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();
    EXPECT_EQ(f.times_in_log(state_line("recording")), 1u);
}

TEST(HotkeyInTheApp, ToggleModeStartsOnOnePressAndStopsOnTheNext)
{
    DesktopDictation f;
    f.start({{"hotkey_mode", "toggle"}});
    f.answer_speech("toggled text");

    f.press_hotkey();
    f.release_hotkey();
    ASSERT_TRUE(f.wait_for_state("recording")) << f.app->log();
    f.speak();
    // Still recording after the first release.
    EXPECT_EQ(f.times_in_log(state_line("transcribing")), 0u) << f.app->log();
    f.press_hotkey();
    f.release_hotkey();
    EXPECT_EQ(f.target->wait_for_text("toggled text", 30s), "toggled text");
    ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();
    EXPECT_EQ(f.times_in_log(state_line("recording")), 1u) << f.app->log();
}

TEST(HotkeyInTheApp, AShortcutAnotherProgramHoldsLeavesTheStartUpCompleteWithAWarning)
{
    DesktopDictation f;
    f.start();
    // A second profile of Sayo (its own data directory, so not the same instance) finds Ctrl+/
    // taken by the first.
    test::TempDir other;
    auto e = f.env();
    e["SAYO_DATA_DIR"] = (other / "data").string();
    test::invoke(e, "update_config", {{"config", {{"start_minimized", true}}}});
    test::SayoApp second(f.display, test::SayoApp::Options {other / "data", e, {}});
    EXPECT_TRUE(second.wait_for_log("Sayo от Nolvik started")) << second.log();
    EXPECT_NE(second.log().find("Failed to register shortcut 'Ctrl+/' (may be occupied)"), std::string::npos) << second.log();
    EXPECT_TRUE(second.running());
    second.stop();
}
