#include "commands/command.hpp"
#include "core/runtime.hpp"
#include "hotkey/fake_hotkey_service.hpp"
#include "hotkey/hotkey_operations.hpp"
#include "hotkey/hotkey_status.hpp"
#include "storage/config_manager.hpp"
#include "support/log_capture.hpp"
#include "support/recording_app.hpp"
#include "support/run_coroutine.hpp"
#include "support/temp_dir.hpp"

#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace sayo;
using namespace sayo::commands;
using hotkey::Key;
using hotkey::Modifier;
using hotkey::Shortcut;

namespace {

Shortcut const ctrl_slash {{Modifier::Control}, Key::Slash};
Shortcut const alt_q {{Modifier::Alt}, Key::Q};

class HotkeyCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& s = m_app.mutable_state();
        s.runtime = std::make_shared<Runtime>(2, 2);
        s.stores = std::make_shared<storage::StoreService>(m_dir.path());
        s.config = std::make_shared<storage::ConfigManager>([stores = s.stores] { return stores->open("settings.json"); });
        s.hotkey = m_service;
        s.hotkey_mode = std::make_shared<storage::HotkeyModeCache>("toggle");
        s.hotkey_status = m_board;
        m_board->set({"Ctrl+/", hotkey::HotkeyBackend::X11, true, std::nullopt});
        ASSERT_TRUE(m_service->register_shortcut(ctrl_slash));
    }

    // Looks the command up and blocks until its result is there, for synchronous and asynchronous
    // handlers alike.
    CommandResult call(std::string_view name, Json args = Json::object())
    {
        auto const* command = find_command(name);
        EXPECT_NE(command, nullptr) << name;
        // ASSERT_NE cannot be used in a function that returns a value, so the null case is
        // reported by EXPECT_NE and left here before the dereference.
        if (!command)
            return std::unexpected("no such command");
        return test::run_coroutine(m_app.state().runtime->executor(), run_command(*command, m_app, std::move(args)));
    }

    // The hotkey as a fresh manager reads it back from the file.
    std::string stored_hotkey()
    {
        // A second store service on the same directory makes the value come from disk and not from
        // the manager the command has just changed.
        auto stores = std::make_shared<storage::StoreService>(m_dir.path());
        storage::ConfigManager fresh([stores] { return stores->open("settings.json"); });
        return fresh.get().hotkey;
    }

    test::TempDir m_dir;
    test::RecordingApp m_app;
    std::shared_ptr<test::FakeHotkeyService> m_service = std::make_shared<test::FakeHotkeyService>();
    std::shared_ptr<hotkey::HotkeyStatusBoard> m_board = std::make_shared<hotkey::HotkeyStatusBoard>();
};

Json hotkey_object(std::string shortcut, bool active, Json error)
{
    return {{"shortcut", std::move(shortcut)}, {"mode", "toggle"}, {"backend", "x11"}, {"active", active}, {"error", std::move(error)}};
}

// The page sends resume, then pause (the settings screen starting a new recording at once). The
// bridge calls each handler as its message arrives; the resume's task runs later on the pool,
// the pause at once. The pause must still come last, or the old hotkey stays grabbed while the
// user records a new one.
TEST_F(HotkeyCommandsTest, APauseSentAfterAResumeTakesEffectAfterIt)
{
    test::LogCapture log;
    // Starts from an empty list. The resume would add Ctrl+/, so an empty list at the end shows
    // that the pause ran after it.
    ASSERT_TRUE(call("pause_hotkey"));
    auto const* resume = find_command("resume_hotkey");
    auto const* pause = find_command("pause_hotkey");
    ASSERT_TRUE(resume && pause);
    // The handler is called here, but its awaitable does not run before run_coroutine below. That
    // leaves the resume first in line and still unfinished when the pause arrives.
    auto resuming = std::get<AsyncHandler>(resume->handler)(m_app, Json::object());
    std::promise<CommandResult> paused;
    // The pause needs a thread of its own: it waits for the resume, and on this thread that wait
    // would keep the resume from being started.
    std::thread ui([&] { paused.set_value(std::get<SyncHandler>(pause->handler)(m_app, Json::object())); });
    // Gives the pause time to enter its handler while the resume is still pending, which is the
    // overlap under test.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto resumed = test::run_coroutine(m_app.state().runtime->executor(), std::move(resuming));
    ui.join();
    ASSERT_TRUE(resumed) << resumed.error();
    ASSERT_TRUE(paused.get_future().get());
    EXPECT_TRUE(m_service->registered().empty()) << "the resume undid the later pause";

    // A turn taken by a task that never runs does not hold up the next operation (which would
    // go ahead only after its wait ran out, with a warning).
    { auto dropped = std::get<AsyncHandler>(resume->handler)(m_app, Json::object()); }
    ASSERT_TRUE(call("resume_hotkey"));
    EXPECT_EQ(m_service->registered(), std::vector {ctrl_slash});
    EXPECT_FALSE(log.has("warning An earlier hotkey operation is still running; going ahead"));
}

// The three texts all mean Alt+Q, but the configuration must keep them exactly as typed, spaces
// and case included. The fake does not merge duplicates, so a list of exactly one Alt+Q also shows
// that each update removed the shortcut before it.
TEST_F(HotkeyCommandsTest, UpdateRegistersTheNewShortcutAndStoresTheTextAsSent)
{
    for (std::string text : {"alt+q", "  ALT + Q ", "Option+q"}) {
        SCOPED_TRACE(text);
        auto r = call("update_hotkey", {{"hotkey", text}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, Json(nullptr));
        EXPECT_EQ(m_service->registered(), std::vector {alt_q});
        EXPECT_EQ(m_app.state().config->get().hotkey, text);
        EXPECT_EQ(stored_hotkey(), text);
    }
}

// The text is parsed before the service is touched, so a bad one costs the user nothing: Ctrl+/
// stays registered and configured. The error quotes the text as sent, which for the empty text
// leaves \"Invalid hotkey: \" with nothing after it.
TEST_F(HotkeyCommandsTest, UpdateWithAnInvalidTextKeepsTheOldShortcutAndConfiguration)
{
    for (std::string text : {"Ctrl+Shift", "Ctrl+", "", "Ctrl++/", "Ctrl+PrintScreen"}) {
        SCOPED_TRACE(text);
        auto r = call("update_hotkey", {{"hotkey", text}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Invalid hotkey: " + text);
        EXPECT_EQ(m_service->registered(), std::vector {ctrl_slash});
        EXPECT_EQ(m_app.state().config->get().hotkey, "Ctrl+/");
    }
}

// The old shortcut is unregistered before the new one is tried, so a refusal leaves the list
// empty. The text is stored only after a successful registration, which is why the configuration
// still says Ctrl+/ and a resume can bring it back.
TEST_F(HotkeyCommandsTest, UpdateToATakenCombinationLeavesNoneRegisteredAndResumeRestoresTheConfiguredOne)
{
    m_service->taken = {alt_q};
    auto r = call("update_hotkey", {{"hotkey", "Alt+Q"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Alt+Q is already taken by another program");
    EXPECT_TRUE(m_service->registered().empty());
    EXPECT_EQ(m_app.state().config->get().hotkey, "Ctrl+/");
    EXPECT_EQ(stored_hotkey(), "Ctrl+/");

    auto resumed = call("resume_hotkey");
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_EQ(m_service->registered(), std::vector {ctrl_slash});
}

TEST_F(HotkeyCommandsTest, PauseUnregistersAndReportsTheServiceError)
{
    ASSERT_TRUE(call("pause_hotkey"));
    EXPECT_TRUE(m_service->registered().empty());

    // Puts the shortcut back directly, so the failing calls below have something they could not
    // remove.
    ASSERT_TRUE(m_service->register_shortcut(ctrl_slash));
    m_service->unregister_failure = "the X connection of the hotkey is lost";
    auto paused = call("pause_hotkey");
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error(), "the X connection of the hotkey is lost");
    // The update stops at the unregister step, before Alt+Q is registered or stored.
    auto updated = call("update_hotkey", {{"hotkey", "Alt+Q"}});
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), "the X connection of the hotkey is lost");
    EXPECT_EQ(m_app.state().config->get().hotkey, "Ctrl+/");
}

TEST_F(HotkeyCommandsTest, ResumeIgnoresAnUnregisterFailureAndFallsBackToTheDefault)
{
    auto config = m_app.state().config->get();
    config.hotkey = "Ctrl+Nope"; // stored through update_config, which does not validate
    ASSERT_TRUE(m_app.state().config->update(config));
    // Empties the list while unregistering still works. With the failure set, the fake clears
    // nothing, and the resume would add the default beside the old Ctrl+/ and break the comparison
    // with a single entry.
    ASSERT_TRUE(call("pause_hotkey"));
    m_service->unregister_failure = "refused";
    auto r = call("resume_hotkey");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(m_service->registered(), std::vector {hotkey::default_shortcut()});
}

TEST_F(HotkeyCommandsTest, ArgumentsAndMissingStateAreRefusedBeforeAnythingRuns)
{
    // A number where a string is expected is refused while the arguments are read, so the
    // registered shortcut is not disturbed.
    auto no_text = call("update_hotkey", {{"hotkey", 5}});
    ASSERT_FALSE(no_text);
    EXPECT_NE(no_text.error().find("invalid args `hotkey` for command `update_hotkey`"), std::string::npos) << no_text.error();
    EXPECT_EQ(m_service->registered(), std::vector {ctrl_slash});

    m_app.mutable_state().hotkey.reset();
    for (auto name : {"pause_hotkey", "resume_hotkey"}) {
        auto r = call(name);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string(name) + " needs the global hotkey, which this process does not run");
    }
}

TEST_F(HotkeyCommandsTest, StartupRegistrationWarnsWithTheConfiguredTextAndShowsItTaken)
{
    test::LogCapture log;
    ASSERT_TRUE(m_service->unregister_all());
    m_service->taken = {ctrl_slash};
    EXPECT_FALSE(hotkey::register_configured(*m_service, "ctrl + /", *m_board));
    EXPECT_TRUE(log.has("warning Failed to register shortcut 'ctrl + /' (may be occupied): Ctrl+Slash is already taken by another program"));
    EXPECT_EQ(m_board->get(), (hotkey::HotkeyStatus {"ctrl + /", hotkey::HotkeyBackend::X11, false, "taken by another program"}));
    // A text that does not parse registers the default, and the board names the default.
    m_service->taken.clear();
    EXPECT_TRUE(hotkey::register_configured(*m_service, "Ctrl+Nope", *m_board));
    EXPECT_EQ(m_service->registered(), std::vector {ctrl_slash});
    EXPECT_EQ(m_board->get(), (hotkey::HotkeyStatus {"Ctrl+/", hotkey::HotkeyBackend::X11, true, std::nullopt}));
}

// The status follows every registration change the settings screen makes, and each change is
// told to the pages ("hotkey:status") and the tray; operations that change nothing stay quiet.
TEST_F(HotkeyCommandsTest, TheStatusFollowsPauseUpdateAndResumeAndIsAnnounced)
{
    m_service->taken = {alt_q};
    m_service->missing = {Shortcut {{Modifier::Control}, Key::F12}};
    struct Step {
        char const* command;
        Json args;
        bool ok;
        Json announced; // null: nothing announced
    } const steps[] = {
        {"pause_hotkey", Json::object(), true, hotkey_object("Ctrl+/", false, "paused while a new shortcut is recorded")},
        {"update_hotkey", {{"hotkey", "Ctrl+Nope"}}, false, nullptr},
        {"update_hotkey", {{"hotkey", "Alt+Q"}}, false, hotkey_object("Alt+Q", false, "taken by another program")},
        {"resume_hotkey", Json::object(), true, hotkey_object("Ctrl+/", true, nullptr)},
        {"resume_hotkey", Json::object(), true, nullptr},
        {"update_hotkey", {{"hotkey", "ctrl+F12"}}, false, hotkey_object("ctrl+F12", false, "the keyboard has no F12 key")},
        {"update_hotkey", {{"hotkey", "alt + /"}}, true, hotkey_object("alt + /", true, nullptr)},
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(std::string(step.command) + " " + step.args.dump());
        m_app.clear();
        auto r = call(step.command, step.args);
        EXPECT_EQ(r.has_value(), step.ok);
        auto const events = m_app.events_named("hotkey:status");
        if (step.announced.is_null()) {
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(m_app.tray_refreshes(), 0);
        } else {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].payload, step.announced);
            EXPECT_EQ(hotkey::to_json(m_board->get(), "toggle"), step.announced);
            EXPECT_EQ(m_app.tray_refreshes(), 1);
        }
    }
    EXPECT_EQ(m_app.state().config->get().hotkey, "alt + /");
}

TEST_F(HotkeyCommandsTest, RegisteredInTheTableOrder)
{
    std::vector<std::string_view> names;
    for (auto const& c : command_table())
        names.push_back(c.name);
    // Gives the position of a name in the table, or names.size() when it is absent.
    auto at = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_EQ(at("update_hotkey"), at("remove_dictionary_entry") + 1);
    EXPECT_EQ(at("pause_hotkey"), at("update_hotkey") + 1);
    EXPECT_EQ(at("resume_hotkey"), at("pause_hotkey") + 1);
    // Pausing is synchronous and takes effect within the handler call; the other two return a
    // task. The ordering test above picks the handler alternatives by these kinds, and std::get
    // would throw if one changed.
    EXPECT_TRUE(find_command("pause_hotkey")->is_sync());
    EXPECT_FALSE(find_command("update_hotkey")->is_sync());
    EXPECT_FALSE(find_command("resume_hotkey")->is_sync());
}

}
