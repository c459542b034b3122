// The X11 hotkey service against a real X server (Xvfb), driven with XTest through xdotool.
#include "core/runtime.hpp"
#include "desktop/x_session.hpp"
#include "hotkey/fake_hotkey_service.hpp"
#include "hotkey/hotkey_handler.hpp"
#include "hotkey/hotkey_operations.hpp"
#include "hotkey/hotkey_status.hpp"
#include "hotkey/keyboard_layout.hpp"
#include "hotkey/recording_control.hpp"
#include "platform/linux/x11_hotkey.hpp"
#include "storage/config_manager.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <condition_variable>
#include <gtest/gtest.h>
#include <thread>
#include <xcb/xcb.h>

using namespace sayo;
using namespace std::chrono_literals;
using hotkey::Key;
using hotkey::KeyEvent;
using hotkey::Modifier;
using hotkey::Shortcut;
using platform::linux_x11::X11HotkeyService;

namespace {

Shortcut const ctrl_slash {{Modifier::Control}, Key::Slash};
Shortcut const alt_f9 {{Modifier::Alt}, Key::F9};

// One display for the whole binary: starting Xvfb takes a while, and each test leaves the
// keyboard as it found it.
test::XDisplay* the_display = nullptr;

test::XDisplay& display()
{
    // Static because std::atexit takes a plain function pointer: the lambda below cannot capture
    // anything and reaches the connection through static storage.
    static xcb_connection_t* keeper = nullptr;
    if (!the_display) {
        the_display = new test::XDisplay(test::XDisplay::WindowManager::None);
        // An X server without a window manager resets when its last client leaves, and refuses
        // connections meanwhile; one connection held for the whole run keeps it up.
        keeper = xcb_connect(the_display->name().c_str(), nullptr);
        // Xvfb and its D-Bus daemon end with the test program.
        std::atexit([] {
            xcb_disconnect(keeper);
            delete the_display;
        });
    }
    return *the_display;
}

// Runs one xdotool command against the shared display. The ASSERT returns from this helper only:
// on an exit code other than 0 the calling test is marked as failed but runs on.
void xdotool(std::vector<std::string> args)
{
    args.insert(args.begin(), "/usr/bin/xdotool");
    auto r = test::run_process(args, display().environment(), 20s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Every event the service reported, in order.
class EventLog {
public:
    // The returned handler points to this log, so the log has to outlive the service it is given
    // to. The service calls it from its own thread, hence the mutex.
    hotkey::ShortcutHandler handler()
    {
        return [this](Shortcut const& s, KeyEvent e) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(std::string(e == KeyEvent::Pressed ? "press " : "release ") + hotkey::describe(s));
            m_changed.notify_all();
        };
    }
    // The events once there are `count`, then after a further quiet moment (so that one too many
    // shows as well), or what there is at the deadline.
    std::vector<std::string> settle(std::size_t count, std::chrono::milliseconds quiet = 300ms)
    {
        {
            std::unique_lock lock(m_mutex);
            // A wait that runs out is not reported here; it shows as a shorter list in the
            // caller's comparison. With a count of 0 the condition holds at once, so settle(0,
            // 500ms) is simply half a second in which nothing may arrive.
            m_changed.wait_for(lock, 10s, [&] { return m_events.size() >= count; });
        }
        // The lock is free during this sleep; holding it would block the handler and hide the
        // surplus event.
        std::this_thread::sleep_for(quiet);
        std::lock_guard lock(m_mutex);
        // A copy of everything since the log was made. Nothing is removed, so counts add up within
        // a test: after two events, the next press and release are awaited with settle(4).
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

using Events = std::vector<std::string>;

class X11HotkeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto service = X11HotkeyService::create(m_log.handler(), display().name().c_str());
        ASSERT_TRUE(service) << service.error();
        m_service = *service;
    }

    std::string const& name() const { return display().name(); }

    // Declared before m_service and therefore destroyed after it, since the service's handler
    // points into this log.
    EventLog m_log;
    std::shared_ptr<X11HotkeyService> m_service;
};

TEST_F(X11HotkeyTest, AHoldWithAutoRepeatGivesOnePressAndOneRelease)
{
    ASSERT_TRUE(m_service->register_shortcut(ctrl_slash));
    xdotool({"keydown", "ctrl+slash"});
    // Xvfb repeats a held key about ten times a second; none of the repeats may show.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(m_log.settle(1, 0ms), (Events {"press Ctrl+Slash"}));
    xdotool({"keyup", "ctrl+slash"});
    EXPECT_EQ(m_log.settle(2), (Events {"press Ctrl+Slash", "release Ctrl+Slash"}));

    // A second physical press is reported again.
    xdotool({"key", "ctrl+slash"});
    EXPECT_EQ(m_log.settle(4), (Events {"press Ctrl+Slash", "release Ctrl+Slash", "press Ctrl+Slash", "release Ctrl+Slash"}));
}

// A release recognised only while Control is down would be missed here and leave the shortcut
// pressed. Separate xdotool calls fix the order in which the keys go up.
TEST_F(X11HotkeyTest, ReleasingControlFirstStillReleasesWhenTheKeyGoesUp)
{
    ASSERT_TRUE(m_service->register_shortcut(ctrl_slash));
    xdotool({"keydown", "ctrl"});
    xdotool({"keydown", "slash"});
    xdotool({"keyup", "ctrl"});
    EXPECT_EQ(m_log.settle(1, 500ms), (Events {"press Ctrl+Slash"}));
    xdotool({"keyup", "slash"});
    EXPECT_EQ(m_log.settle(2), (Events {"press Ctrl+Slash", "release Ctrl+Slash"}));
}

TEST_F(X11HotkeyTest, OtherCombinationsOfTheKeyDoNothing)
{
    ASSERT_TRUE(m_service->register_shortcut(ctrl_slash));
    xdotool({"key", "slash"});
    xdotool({"key", "ctrl+shift+slash"});
    xdotool({"key", "ctrl+period"});
    xdotool({"key", "alt+slash"});
    EXPECT_EQ(m_log.settle(0, 500ms), Events {});
}

// X reports the lock keys as bits in the modifier state, and a key grab matches that state
// exactly. A grab for Alt alone would miss Alt+F9 while Caps Lock or Num Lock is on.
TEST_F(X11HotkeyTest, CapsLockAndNumLockDoNotMatter)
{
    ASSERT_TRUE(m_service->register_shortcut(alt_f9));
    // One press and release per lock key makes the four events expected below. The second tap on
    // the lock matters beyond this test, because later tests share the keyboard state.
    for (auto lock : {"Caps_Lock", "Num_Lock"}) {
        SCOPED_TRACE(lock);
        xdotool({"key", lock}); // on
        xdotool({"key", "alt+F9"});
        xdotool({"key", lock}); // off again
    }
    EXPECT_EQ(m_log.settle(4), (Events {"press Alt+F9", "release Alt+F9", "press Alt+F9", "release Alt+F9"}));
}

// layouts is a comma-separated list and group the zero-based index of the active one, so "us,ru"
// with group 1 types Russian. The name ends up in the test's name, where GoogleTest accepts only
// letters, digits and underscores.
struct LayoutCase {
    char const* name;
    char const* layouts;
    unsigned group;
};

class X11HotkeyLayoutTest : public X11HotkeyTest, public testing::WithParamInterface<LayoutCase> {
protected:
    // Runs after a failed assertion too, so the shared display goes back to the US layout for
    // whichever test comes next.
    void TearDown() override { test::set_keyboard_layout(name(), "us"); }
};

// The key that carries "/" on a US keyboard carries "." in the Russian layout; the shortcut
// stays on that key, whether the Russian layout is the only one or the active second group.
TEST_P(X11HotkeyLayoutTest, TheShortcutStaysOnItsKey)
{
    // Looked up by XKB key name, which stands for a position on the keyboard and not for the
    // symbol printed there. xdotool takes the numbers as key codes.
    auto const slash_key = std::to_string(test::key_code(name(), "AB10"));
    auto const control_key = std::to_string(test::key_code(name(), "LCTL"));
    test::set_keyboard_layout(name(), GetParam().layouts, GetParam().group);
    // Registered with the Russian layout active, so Key::Slash has to be found although that
    // layout puts "." on the key.
    ASSERT_TRUE(m_service->register_shortcut(ctrl_slash));

    // The physical keys, as a keyboard sends them: key codes, not symbols.
    xdotool({"keydown", control_key, slash_key});
    std::this_thread::sleep_for(600ms);
    xdotool({"keyup", slash_key, control_key});
    // And with the layout switched while the shortcut is registered.
    test::set_keyboard_layout(name(), GetParam().layouts, 0);
    xdotool({"keydown", control_key, slash_key});
    // Control goes up first this time, so the release must be recognised without its modifier. For
    // "us,ru" the layout is US by now; for "ru" the same layout was set again.
    xdotool({"keyup", control_key});
    xdotool({"keyup", slash_key});
    EXPECT_EQ(m_log.settle(4), (Events {"press Ctrl+Slash", "release Ctrl+Slash", "press Ctrl+Slash", "release Ctrl+Slash"}));
}

INSTANTIATE_TEST_SUITE_P(Russian, X11HotkeyLayoutTest, testing::Values(
    LayoutCase {"RussianOnly", "ru", 0},
    LayoutCase {"UsAndRussianSwitchedToRussian", "us,ru", 1}),
    [](auto const& info) { return std::string(info.param.name); });

// A second service in the same process counts as another program, because X ties a key grab to the
// client connection. Grabbing a combination that another client holds gives BadAccess.
TEST_F(X11HotkeyTest, ACombinationAnotherClientHoldsIsRefusedUntilItLetsGo)
{
    EventLog other_log;
    auto other = X11HotkeyService::create(other_log.handler(), name().c_str());
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE((*other)->register_shortcut(alt_f9));

    auto refused = m_service->register_shortcut(alt_f9);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, hotkey::ShortcutRefusal::Reason::Taken);
    EXPECT_EQ(refused.error().message, "Alt+F9 is already taken by another program (X error BadAccess)");
    xdotool({"key", "alt+F9"});
    EXPECT_EQ(other_log.settle(2), (Events {"press Alt+F9", "release Alt+F9"}));
    EXPECT_EQ(m_log.settle(0, 0ms), Events {});

    ASSERT_TRUE((*other)->unregister_all());
    ASSERT_TRUE(m_service->register_shortcut(alt_f9));
    xdotool({"key", "alt+F9"});
    EXPECT_EQ(m_log.settle(2), (Events {"press Alt+F9", "release Alt+F9"}));
}

class X11HotkeyOperationsTest : public X11HotkeyTest {
protected:
    void SetUp() override
    {
        X11HotkeyTest::SetUp();
        m_stores = std::make_shared<storage::StoreService>(m_dir.path());
        m_config = std::make_shared<storage::ConfigManager>([s = m_stores] { return s->open("settings.json"); });
    }

    // Declared first of these members, so it is destroyed last, after the stores that work in it.
    test::TempDir m_dir;
    std::shared_ptr<storage::StoreService> m_stores;
    std::shared_ptr<storage::ConfigManager> m_config;
    hotkey::HotkeyStatusBoard m_board;
};

using hotkey::HotkeyBackend;
using hotkey::HotkeyStatus;

TEST_F(X11HotkeyOperationsTest, StartupWithTheHotkeyTakenWarnsAndGoesOnWithout)
{
    EventLog other_log;
    auto other = X11HotkeyService::create(other_log.handler(), name().c_str());
    ASSERT_TRUE(other && (*other)->register_shortcut(ctrl_slash));
    test::LogCapture log;
    m_board.set({"", HotkeyBackend::X11, false, std::nullopt});
    EXPECT_FALSE(hotkey::register_configured(*m_service, "ctrl + /", m_board));
    EXPECT_TRUE(log.has("warning Failed to register shortcut 'ctrl + /' (may be occupied): "
                        "Ctrl+Slash is already taken by another program (X error BadAccess)"));
    EXPECT_EQ(m_board.get(), (HotkeyStatus {"ctrl + /", HotkeyBackend::X11, false, "taken by another program"}));

    // Once the other program lets go, registering again brings it back.
    ASSERT_TRUE((*other)->unregister_all());
    // resume takes its hotkey from the settings, not from the board. Nothing was saved here, so it
    // is the default "Ctrl+/", and the board changes from "ctrl + /" to that text.
    EXPECT_TRUE(hotkey::resume(*m_service, *m_config, m_board));
    EXPECT_EQ(m_board.get(), (HotkeyStatus {"Ctrl+/", HotkeyBackend::X11, true, std::nullopt}));
}

TEST_F(X11HotkeyOperationsTest, UpdateToATakenHotkeyFailsAndResumeBringsBackTheConfiguredOne)
{
    ASSERT_TRUE(hotkey::register_configured(*m_service, m_config->get().hotkey, m_board));
    EventLog other_log;
    auto other = X11HotkeyService::create(other_log.handler(), name().c_str());
    ASSERT_TRUE(other && (*other)->register_shortcut(alt_f9));

    // A refused update has already dropped the old shortcut. The settings keep "Ctrl+/" while the
    // board names the refused Alt+F9, and the saved text is what resume goes back to below.
    auto updated = hotkey::update(*m_service, *m_config, "Alt+F9", m_board);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), "Alt+F9 is already taken by another program (X error BadAccess)");
    EXPECT_EQ(m_board.get().error, "taken by another program");
    EXPECT_EQ(m_board.get().shortcut, "Alt+F9");
    EXPECT_EQ(m_config->get().hotkey, "Ctrl+/");
    xdotool({"key", "ctrl+slash"}); // nothing is registered now
    EXPECT_EQ(m_log.settle(0, 300ms), Events {});

    ASSERT_TRUE(hotkey::resume(*m_service, *m_config, m_board));
    EXPECT_EQ(m_board.get().shortcut, "Ctrl+/");
    EXPECT_TRUE(m_board.get().active);
    xdotool({"key", "ctrl+slash"});
    EXPECT_EQ(m_log.settle(2), (Events {"press Ctrl+Slash", "release Ctrl+Slash"}));

    // And a free one is taken over, its text stored as sent.
    ASSERT_TRUE(hotkey::update(*m_service, *m_config, "shift + F12", m_board));
    EXPECT_EQ(m_config->get().hotkey, "shift + F12");
    xdotool({"key", "ctrl+slash"});
    xdotool({"key", "shift+F12"});
    // The first two entries are from the press before the update; the Ctrl+Slash sent just now
    // adds nothing.
    EXPECT_EQ(m_log.settle(4), (Events {"press Ctrl+Slash", "release Ctrl+Slash", "press Shift+F12", "release Shift+F12"}));
}

TEST_F(X11HotkeyOperationsTest, PauseStopsAPressFromStarting)
{
    // Declared before the service so that it is destroyed after it: the handler starts its tasks
    // on this runtime's executor.
    Runtime runtime(1, 1);
    auto control = std::make_shared<test::RecordingControl>();
    auto mode = std::make_shared<storage::HotkeyModeCache>("hold");
    hotkey::HotkeyHandler handler(mode, control, runtime.executor());
    // A service of its own beside the fixture's, which has nothing registered and so does not
    // compete for Ctrl+Slash.
    auto service = X11HotkeyService::create(handler, name().c_str());
    ASSERT_TRUE(service);
    ASSERT_TRUE(hotkey::register_configured(**service, "Ctrl+/", m_board));
    ASSERT_TRUE(hotkey::pause(**service, m_board));
    xdotool({"key", "ctrl+slash"});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(control->calls(), std::vector<std::string> {});
    ASSERT_TRUE(hotkey::resume(**service, *m_config, m_board));
    xdotool({"key", "ctrl+slash"});
    EXPECT_EQ(control->wait_for(2), (std::vector<std::string> {"start", "stop"}));
}

// The whole chain: X key events → the service's thread → the handler → tasks on the runtime.
TEST_F(X11HotkeyOperationsTest, HoldAndToggleModesDriveTheDictation)
{
    Runtime runtime(2, 1);
    auto control = std::make_shared<test::RecordingControl>();
    auto mode = std::make_shared<storage::HotkeyModeCache>("hold");
    auto service = X11HotkeyService::create(hotkey::HotkeyHandler(mode, control, runtime.executor()), name().c_str());
    ASSERT_TRUE(service && (*service)->register_shortcut(ctrl_slash));

    xdotool({"keydown", "ctrl+slash"});
    std::this_thread::sleep_for(1s);
    xdotool({"keyup", "ctrl+slash"});
    EXPECT_EQ(control->wait_for(2), (std::vector<std::string> {"start", "stop"}));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(control->calls().size(), 2u);

    // The handler shares this cache, so the change applies to the next press without creating or
    // registering anything anew.
    mode->set("toggle");
    // In toggle mode a whole press and release gives just "start", and the recording goes on after
    // the key is up.
    xdotool({"key", "ctrl+slash"});
    ASSERT_EQ(control->wait_for(3).size(), 3u);
    EXPECT_EQ(control->state(), pipeline::PipelineState::Recording);
    // The second press stops the recording. Holding the key for 600 ms and letting it go must not
    // add a fifth call.
    xdotool({"keydown", "ctrl+slash"});
    std::this_thread::sleep_for(600ms);
    xdotool({"keyup", "ctrl+slash"});
    EXPECT_EQ(control->wait_for(4), (std::vector<std::string> {"start", "stop", "start", "stop"}));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(control->calls().size(), 4u);
    EXPECT_EQ(control->state(), pipeline::PipelineState::Idle);
}

}
