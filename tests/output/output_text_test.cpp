#include "output/output_text.hpp"
#include "pipeline/pipeline_handle.hpp"
#include "support/log_capture.hpp"
#include "support/recording_app.hpp"
#include "support/recording_desktop.hpp"
#include "support/run_coroutine.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using namespace sayo;
using Event = test::RecordingApp::Event;
using Actions = std::vector<std::string>;
using nlohmann::ordered_json;

namespace {

class OutputTextTest : public ::testing::Test {
protected:
    // Blocks until the coroutine has ended and returns its result, the error text included. The
    // target name is fixed to "Code.exe", which is what the successful cases expect in
    // pipeline:target_app.
    std::expected<void, std::string> deliver(std::string text, std::string mode, platform::SessionKind session = platform::SessionKind::X11)
    {
        storage::AppConfig config;
        config.output_mode = std::move(mode);
        auto step = output::output_text(m_app, *m_pipeline, m_runtime.blocking_pool(), m_desktop.desktop(session), std::move(text), config, "Code.exe");
        return test::run_coroutine(m_runtime.executor(), std::move(step));
    }

    static ordered_json warning(std::string code, std::optional<std::string> details)
    {
        return pipeline::PipelineErrorPayload {std::move(code), std::move(details)}.to_json();
    }

    // The declaration order matters: m_pipeline's initialiser uses m_app and m_runtime, so both
    // must be constructed before it.
    Runtime m_runtime {2, 1};
    test::RecordingApp m_app;
    std::shared_ptr<pipeline::PipelineHandle> m_pipeline = pipeline::PipelineHandle::create(m_app, nullptr, m_runtime.executor(), m_runtime.blocking_pool(), {});
    test::RecordingDesktop m_desktop;
    test::LogCapture m_log;
};

}

TEST_F(OutputTextTest, KeyboardModeTypesAndNamesTheTarget)
{
    ASSERT_TRUE(deliver("hi\nthere", "keyboard").has_value());
    // The text is split at the line break: "hi" is typed, the break becomes Return clicked while
    // Shift is held, then "there" follows. A pause comes after each typed piece but not after the
    // break.
    EXPECT_EQ(m_desktop.actions(), (Actions {"text:hi", "pause:5", "press:Shift", "click:Return", "release:Shift", "text:there", "pause:5"}));
    EXPECT_EQ(m_app.events(), (std::vector<Event> {{"pipeline:state", "outputting"}, {"pipeline:target_app", "Code.exe"}}));
    EXPECT_EQ(m_pipeline->state(), pipeline::PipelineState::Outputting);
}

TEST_F(OutputTextTest, AnyModeButExactlyKeyboardPastes)
{
    // "Keyboard" differs from the typing mode only in its capital, which shows that the comparison
    // is case-sensitive; the empty mode pastes as well.
    for (auto mode : {"clipboard", "Keyboard", ""}) {
        SCOPED_TRACE(mode);
        m_app.clear();
        m_desktop = test::RecordingDesktop {};
        ASSERT_TRUE(deliver("hi", mode).has_value());
        EXPECT_EQ(m_desktop.actions(), (Actions {"clipboard-set:hi", "pause:20", "press:Control", "click:v", "release:Control"}));
        EXPECT_EQ(m_app.events(), (std::vector<Event> {{"pipeline:state", "outputting"}, {"pipeline:target_app", "Code.exe"}}));
    }
}

TEST_F(OutputTextTest, FailedTypingFallsBackToPastingWithAWarning)
{
    // The index counts typing calls from 0, so 1 lets the first call through and refuses the
    // second. The 250 characters are typed in pieces of at most 200, which leaves 50 for the
    // clipboard.
    m_desktop.state().fail_text_at = 1;
    ASSERT_TRUE(deliver(std::string(250, 'x'), "keyboard").has_value());
    // What was typed stays typed; only the rest is pasted, so nothing appears twice.
    EXPECT_EQ(m_desktop.actions(), (Actions {"text:" + std::string(200, 'x'), "pause:5", "clipboard-set:" + std::string(50, 'x'), "pause:20", "press:Control", "click:v", "release:Control"}));
    EXPECT_EQ(m_app.events(), (std::vector<Event> {
        {"pipeline:state", "outputting"},
        {"pipeline:warning", warning("output_fallback_clipboard", "Output error: Failed to type text: text refused")},
        {"pipeline:target_app", "Code.exe"},
    }));
    // The serialised form is pinned too, key order included, along with the retry_count of 0 that
    // the warning() helper does not set itself.
    EXPECT_EQ(m_app.events_named("pipeline:warning").at(0).payload.dump(),
        R"({"code":"output_fallback_clipboard","details":"Output error: Failed to type text: text refused","retry_count":0})");
    EXPECT_TRUE(m_log.has("warning Keyboard output failed: Output error: Failed to type text: text refused, falling back to clipboard"));
    EXPECT_TRUE(m_log.has("info Output fell back to clipboard"));
}

TEST_F(OutputTextTest, TheFallbackPastesOnlyWhatWasNotTyped)
{
    struct Case {
        std::string name;
        std::function<void(test::RecordingDesktop::State&)> arrange;
        // The expected remainder starts at the first piece that was refused. If Return fails after
        // "first line" was typed, the line break is still owed and is pasted with the rest; if the
        // second text call fails, the break has already been sent and must not be repeated.
        std::string pasted;
    } const cases[] = {
        {"nothing typed", [](auto& s) { s.fail_text_at = 0; }, "first line\nsecond"},
        {"the line break refused", [](auto& s) { s.fail_key = "click:Return"; }, "\nsecond"},
        {"the second line refused", [](auto& s) { s.fail_text_at = 1; }, "second"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_app.clear();
        m_desktop = test::RecordingDesktop {};
        c.arrange(m_desktop.state());
        ASSERT_TRUE(deliver("first line\nsecond", "keyboard").has_value());
        auto actions = m_desktop.actions();
        auto set = std::find_if(actions.begin(), actions.end(), [](auto const& a) { return a.starts_with("clipboard-set:"); });
        // Stops the test when nothing was put on the clipboard, since the next line dereferences
        // the iterator.
        ASSERT_NE(set, actions.end());
        EXPECT_EQ(*set, "clipboard-set:" + c.pasted);
        EXPECT_EQ(m_app.events_named("pipeline:warning").size(), 1u);
    }
}

TEST_F(OutputTextTest, FailuresReturnTheTextToReportAndSendNothingMore)
{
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
        m_app.clear();
        m_desktop = test::RecordingDesktop {};
        c.arrange(m_desktop.state());
        auto delivered = deliver("text", c.mode);
        ASSERT_FALSE(delivered.has_value());
        EXPECT_EQ(delivered.error(), c.error);
        // Only the state change is sent: neither the fallback warning nor the target name may
        // appear when the text was not delivered. Reporting the error is left to the caller.
        EXPECT_EQ(m_app.events(), (std::vector<Event> {{"pipeline:state", "outputting"}}));
    }
}

TEST_F(OutputTextTest, WaylandKeyboardModeLeavesTheTextOnTheClipboardWithItsWarning)
{
    ASSERT_TRUE(deliver("hi", "keyboard", platform::SessionKind::Wayland).has_value());
    // No key is pressed at all, not even the paste shortcut, so the user has to paste. The
    // delivery still counts as a success and names its target.
    EXPECT_EQ(m_desktop.actions(), (Actions {"clipboard-set:hi"}));
    EXPECT_EQ(m_app.events(), (std::vector<Event> {
        {"pipeline:state", "outputting"},
        {"pipeline:warning", warning("output_wayland_unsupported", std::nullopt)},
        {"pipeline:target_app", "Code.exe"},
    }));
}
