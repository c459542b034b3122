/*
 * Feeds key events to the hotkey handler and checks which dictation operations it starts. The
 * handler reads the mode from a shared cache and the state from a recording control, then spawns
 * start or stop on the runtime's executor. Since the calls arrive later on another thread, the
 * tests wait on the control's list of calls.
 */
#include "hotkey/hotkey_handler.hpp"

#include "core/runtime.hpp"
#include "hotkey/recording_control.hpp"
#include "storage/config_manager.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace sayo::hotkey {
namespace {

using pipeline::PipelineState;
using namespace std::chrono_literals;

// One event in a given mode and pipeline state, with the calls it must lead to; an empty
// `expected` means that nothing is spawned.
struct HandlerCase {
    std::string name;
    std::string mode;
    PipelineState state;
    KeyEvent event;
    std::vector<std::string> expected;
};

class HotkeyHandlerCases : public testing::TestWithParam<HandlerCase> {};

TEST_P(HotkeyHandlerCases, StartsOrStopsByModeAndState)
{
    auto const& c = GetParam();
    // One io thread: spawned tasks run in the order they were spawned, so the probe press
    // afterwards shows whether the event under test spawned anything.
    Runtime runtime(1, 1);
    auto mode = std::make_shared<storage::HotkeyModeCache>(c.mode);
    auto control = std::make_shared<test::RecordingControl>();
    control->set_state(c.state);
    HotkeyHandler handler(mode, control, runtime.executor());

    handler(default_shortcut(), c.event);
    // The event above must already have read its mode during the call. A toggle release that read
    // it later would see \"hold\" and record a stop.
    mode->set("hold");
    handler(default_shortcut(), KeyEvent::Pressed); // probe: always "start" in hold mode

    // For ToggleReleaseDoesNothing the list becomes {\"start\"}, from the probe alone; for
    // TogglePressIdle it is {\"start\", \"start\"}.
    auto expected = c.expected;
    expected.push_back("start");
    EXPECT_EQ(control->wait_for(expected.size()), expected);
    // wait_for returns as soon as the count is reached, so a surplus call could still follow; the
    // pause lets it show up in the second comparison.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(control->calls(), expected);
}

// Only the exact text \"toggle\" selects toggle mode, so \"Toggle\" acts as hold. In toggle mode a
// press starts from Idle and stops in the other states listed.
INSTANTIATE_TEST_SUITE_P(Modes, HotkeyHandlerCases, testing::Values(
    HandlerCase {"HoldPress", "hold", PipelineState::Idle, KeyEvent::Pressed, {"start"}},
    HandlerCase {"HoldPressWhileRecording", "hold", PipelineState::Recording, KeyEvent::Pressed, {"start"}},
    HandlerCase {"HoldRelease", "hold", PipelineState::Recording, KeyEvent::Released, {"stop"}},
    HandlerCase {"HoldReleaseWhileIdle", "hold", PipelineState::Idle, KeyEvent::Released, {"stop"}},
    HandlerCase {"TogglePressIdle", "toggle", PipelineState::Idle, KeyEvent::Pressed, {"start"}},
    HandlerCase {"TogglePressRecording", "toggle", PipelineState::Recording, KeyEvent::Pressed, {"stop"}},
    HandlerCase {"TogglePressTranscribing", "toggle", PipelineState::Transcribing, KeyEvent::Pressed, {"stop"}},
    HandlerCase {"TogglePressPolishing", "toggle", PipelineState::Polishing, KeyEvent::Pressed, {"stop"}},
    HandlerCase {"TogglePressOutputting", "toggle", PipelineState::Outputting, KeyEvent::Pressed, {"stop"}},
    HandlerCase {"ToggleReleaseDoesNothing", "toggle", PipelineState::Recording, KeyEvent::Released, {}},
    HandlerCase {"UnknownModeActsAsHold", "Toggle", PipelineState::Recording, KeyEvent::Released, {"stop"}},
    HandlerCase {"EmptyModeActsAsHold", "", PipelineState::Recording, KeyEvent::Pressed, {"start"}}),
    [](auto const& info) { return info.param.name; });

// A handler that kept the mode from its construction would ignore the last release, and the second
// wait would end at its deadline with {\"start\"} alone.
TEST(HotkeyHandler, ReadsTheModeAtEveryEvent)
{
    Runtime runtime(1, 1);
    auto mode = std::make_shared<storage::HotkeyModeCache>("toggle");
    auto control = std::make_shared<test::RecordingControl>();
    HotkeyHandler handler(mode, control, runtime.executor());

    handler(default_shortcut(), KeyEvent::Pressed);  // toggle: idle → start
    handler(default_shortcut(), KeyEvent::Released); // toggle: nothing
    ASSERT_EQ(control->wait_for(1), (std::vector<std::string> {"start"}));
    mode->set("hold");
    handler(default_shortcut(), KeyEvent::Released); // hold: stop
    EXPECT_EQ(control->wait_for(2), (std::vector<std::string> {"start", "stop"}));
}

}
}
