/*
 * Calls the synchronous get_status handler directly and compares its whole answer as text, once
 * without a hotkey registration in the app state and once with one. The same app serves both
 * halves: the first answer falls back on the configured shortcut, and the second must follow the
 * mode cache and the status board put into the state afterwards. The order matters, since the
 * fallback shows only while those two are absent.
 */
#include "commands/command.hpp"
#include "hotkey/hotkey_status.hpp"
#include "platform/desktop.hpp"
#include "storage/config_manager.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace sayo;
using namespace sayo::commands;

TEST(StatusCommand, TheHotkeysRegistrationAndModeAsTheDesktopHoldsThemAndTheConfiguredShortcutWithoutOne)
{
    test::TempDir dir;
    test::RecordingApp app;
    auto& s = app.mutable_state();
    s.stores = std::make_shared<storage::StoreService>(dir.path());
    // The callback holds its own reference to the store service, so the configuration can open
    // settings.json for as long as it lives.
    s.config = std::make_shared<storage::ConfigManager>([stores = s.stores] { return stores->open("settings.json"); });
    auto config = s.config->get();
    config.hotkey = "Alt+Q";
    ASSERT_TRUE(s.config->update(config));
    // The session and the typing path depend on the machine running the test, so the expected
    // values are asked for and not written down.
    auto const session = std::string(platform::to_string(platform::session_kind()));
    auto const typing = std::string(platform::to_string(platform::typing_path()));
    auto const* command = find_command("get_status");
    ASSERT_NE(command, nullptr);
    // Checked first because std::get below throws if the command holds the other kind of handler.
    ASSERT_TRUE(command->is_sync());
    auto status = [&] { return std::get<SyncHandler>(command->handler)(app, Json::object()); };

    // A process without the shortcut: the configured one, not registered by anybody.
    auto headless = status();
    ASSERT_TRUE(headless) << headless.error();
    EXPECT_EQ(headless->dump(), Json({{"state", "idle"}, {"session", session},
                                         {"hotkey", {{"shortcut", "Alt+Q"}, {"mode", "hold"}, {"backend", "none"}, {"active", false}, {"error", nullptr}}},
                                         {"typing", typing}})
                                    .dump());

    // The desktop's registration, refused, and the mode the settings changed to since.
    s.hotkey_mode = std::make_shared<storage::HotkeyModeCache>("toggle");
    s.hotkey_status = std::make_shared<hotkey::HotkeyStatusBoard>();
    // The configuration still says Alt+Q, so Ctrl+/ in the answer can only have come from this
    // board. The refusal must show up both as active false and as its error text.
    s.hotkey_status->set({"Ctrl+/", hotkey::HotkeyBackend::X11, false, "taken by another program"});
    auto desktop = status();
    ASSERT_TRUE(desktop) << desktop.error();
    EXPECT_EQ(desktop->dump(), Json({{"state", "idle"}, {"session", session},
                                        {"hotkey", {{"shortcut", "Ctrl+/"}, {"mode", "toggle"}, {"backend", "x11"}, {"active", false}, {"error", "taken by another program"}}},
                                        {"typing", typing}})
                                   .dump());
}
