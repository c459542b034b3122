// The tray of the real application as a panel sees it: a StatusNotifier watcher on the display's
// private session bus, the application's item found there, its menu read and clicked over D-Bus
// (dbusmenu), and what each click did read from outside: the X server's windows, the settings
// file, the debug log, the exit status, the text typed into the focused window.
#include "app/app_session.hpp"
#include "app/desktop_dictation.hpp"
#include "hotkey/shortcut.hpp"
#include "hotkey/tray_over_dbus.hpp"
#include "platform/linux/x11_hotkey.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace sayo;
using namespace std::chrono_literals;
using test::Json;

namespace {

constexpr char const* main_title = "Sayo от Nolvik";
constexpr char const* capsule_title = "Sayo от Nolvik Capsule";

// Row numbers of the menu (separators count).
constexpr std::size_t show_hide_row = 0;
constexpr std::size_t record_row = 2;
constexpr std::size_t capsule_row = 3;
constexpr std::size_t settings_row = 5;
constexpr std::size_t quit_row = 9;

Json saved_app_config(std::filesystem::path const& data)
{
    std::ifstream in(data / "settings.json");
    auto all = in ? Json::parse(in, nullptr, false) : Json();
    return all.is_object() && all.contains("app_config") ? all["app_config"] : Json();
}

struct TrayCase {
    char const* name;
    Json app_config; // saved before the start
    std::vector<std::string> rows;
    bool capsule_auto_hide; // as loaded: a saved record without the key means false
    std::string show_window;
    std::string capsule_toggled; // the capsule row after a click
};

std::ostream& operator<<(std::ostream& out, TrayCase const& c)
{
    return out << c.name;
}

class TrayInTheApp : public ::testing::TestWithParam<TrayCase> {
protected:
    void SetUp() override
    {
        m_bus.emplace(m_display.environment().at("DBUS_SESSION_BUS_ADDRESS"));
        m_watcher.emplace(*m_bus, m_display.environment());
        ASSERT_TRUE(m_watcher->up()) << "no StatusNotifier watcher came up";
    }

    unsigned long window(char const* title) const
    {
        std::optional<unsigned long> id;
        test::eventually([&] { return (id = m_x.find_window(title)).has_value(); }, 60s);
        if (!id)
            throw std::runtime_error(std::string("no window titled ") + title);
        return *id;
    }
    bool mapped(unsigned long id, bool want) const
    {
        return test::eventually([&] {
            auto i = m_x.info(id);
            return i && i->mapped == want;
        }, 30s);
    }

    test::XDisplay m_display {test::XDisplay::WindowManager::Openbox};
    test::XTools m_x {m_display};
    test::TempDir m_dir;
    std::filesystem::path m_data = m_dir / "data";
    std::optional<test::Bus> m_bus;
    std::optional<test::StatusNotifierWatcher> m_watcher;
};

TEST_P(TrayInTheApp, TheMenuIsInTheSavedLanguageAndItsItemsActOnTheAppUntilQuitEndsItWithZero)
{
    auto const& c = GetParam();
    std::filesystem::create_directories(m_data);
    std::ofstream(m_data / "settings.json") << Json {{"app_config", c.app_config}}.dump();
    test::SayoApp app(m_display, test::SayoApp::Options {m_data, {{"SAYO_LOG", "debug"}}, {}});
    ASSERT_TRUE(app.wait_for_log("Sayo от Nolvik started")) << app.log();
    auto const main = window(main_title);
    auto const capsule = window(capsule_title);
    ASSERT_TRUE(mapped(main, true)) << app.log();

    test::TrayOverDBus tray(*m_bus);
    ASSERT_TRUE(tray.find(60s)) << m_bus->last_error << "\n" << app.log();
    EXPECT_EQ(tray.labels(), c.rows);
    EXPECT_EQ(tray.title(), "Sayo от Nolvik");

    // Hide Window: the main window leaves the screen and the row offers to show it.
    ASSERT_TRUE(tray.click(show_hide_row)) << m_bus->last_error;
    EXPECT_TRUE(mapped(main, false)) << app.log();
    EXPECT_TRUE(tray.label_becomes(show_hide_row, c.show_window));

    // Settings: the page is told which screen to open, and the window comes back.
    ASSERT_TRUE(tray.click(settings_row)) << m_bus->last_error;
    EXPECT_TRUE(app.wait_for_log("event tray:settings null")) << app.log();
    EXPECT_TRUE(mapped(main, true)) << app.log();
    EXPECT_TRUE(tray.label_becomes(show_hide_row, c.rows.at(show_hide_row)));

    // The capsule's auto-hide: stored, relabelled, and the capsule shown or hidden at once. (The
    // idle capsule shows unless it hides while idle; the page has long been loaded by now.)
    EXPECT_TRUE(mapped(capsule, !c.capsule_auto_hide)) << app.log();
    ASSERT_TRUE(tray.click(capsule_row)) << m_bus->last_error;
    EXPECT_TRUE(tray.label_becomes(capsule_row, c.capsule_toggled));
    EXPECT_TRUE(test::eventually([&] { return saved_app_config(m_data)["capsule_auto_hide"] == Json(!c.capsule_auto_hide); }, 30s))
        << saved_app_config(m_data).dump();
    EXPECT_EQ(saved_app_config(m_data)["ui_language"], c.app_config["ui_language"]);
    EXPECT_TRUE(mapped(capsule, c.capsule_auto_hide)) << app.log();

    // Quit ends the application cleanly. (The reply to the click may not come: it is leaving.)
    tray.click(quit_row);
    auto status = app.wait_for_exit(60s);
    ASSERT_TRUE(status.has_value()) << "still running after Quit\n" << app.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n" << app.log();
}

std::vector<std::string> with_row(std::vector<std::string> rows, std::size_t index, std::string text)
{
    rows.at(index) = std::move(text);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Languages, TrayInTheApp,
    ::testing::Values(
        TrayCase {"Russian", Json {{"ui_language", "ru"}, {"capsule_auto_hide", true}}, test::russian_tray_rows, true, "Показать окно",
            "Скрывать капсулу в простое"},
        TrayCase {"English", Json {{"ui_language", "en"}, {"capsule_auto_hide", false}}, test::english_tray_rows, false, "Show Window",
            "Keep Capsule Visible"},
        // A saved record without the key loads with auto-hide off (only a first run turns it on).
        TrayCase {"RussianWithoutTheCapsuleKey", Json {{"ui_language", "ru"}},
            with_row(test::russian_tray_rows, capsule_row, "Скрывать капсулу в простое"), false, "Показать окно", "Оставлять капсулу видимой"}),
    [](::testing::TestParamInfo<TrayCase> const& info) { return std::string(info.param.name); });

// Started minimized, the window stays hidden and the first row offers to show it.
TEST(TrayInTheAppMinimized, TheFirstRowOffersToShowTheWindowThatStayedHidden)
{
    test::XDisplay display {test::XDisplay::WindowManager::Openbox};
    test::TempDir dir;
    auto const data = dir / "data";
    test::Bus bus(display.environment().at("DBUS_SESSION_BUS_ADDRESS"));
    test::StatusNotifierWatcher watcher(bus, display.environment());
    ASSERT_TRUE(watcher.up()) << "no StatusNotifier watcher came up";
    std::filesystem::create_directories(data);
    std::ofstream(data / "settings.json") << Json {{"app_config", {{"ui_language", "en"}, {"start_minimized", true}}}}.dump();
    test::SayoApp app(display, test::SayoApp::Options {data, {}, {}});
    ASSERT_TRUE(app.wait_for_log("Sayo от Nolvik started")) << app.log();

    test::TrayOverDBus tray(bus);
    ASSERT_TRUE(tray.find(60s)) << bus.last_error << "\n" << app.log();
    test::XTools x(display);
    auto main = x.find_window(main_title);
    ASSERT_TRUE(main.has_value());
    EXPECT_FALSE(x.info(*main)->mapped);
    EXPECT_TRUE(tray.label_becomes(show_hide_row, "Show Window")) << ::testing::PrintToString(tray.labels()) << app.log();
}

// Another program (this test, over an X connection of its own) holds Ctrl+/ before the start:
// the tooltip says so under the title, in the saved language.
TEST(TrayInTheAppHotkeyTaken, TheTooltipSaysTheShortcutIsTakenByAnotherProgram)
{
    for (auto const& [language, line] : {std::pair {"ru", "Сочетание Ctrl+/ занято другой программой: выберите другое в настройках"},
             std::pair {"en", "Ctrl+/ is taken by another program: choose another shortcut in Settings"}}) {
        SCOPED_TRACE(language);
        test::XDisplay display {test::XDisplay::WindowManager::Openbox};
        test::TempDir dir;
        auto const data = dir / "data";
        test::Bus bus(display.environment().at("DBUS_SESSION_BUS_ADDRESS"));
        test::StatusNotifierWatcher watcher(bus, display.environment());
        ASSERT_TRUE(watcher.up()) << "no StatusNotifier watcher came up";
        auto holder = platform::linux_x11::X11HotkeyService::create([](hotkey::Shortcut const&, hotkey::KeyEvent) {}, display.name().c_str());
        ASSERT_TRUE(holder) << holder.error();
        ASSERT_TRUE((*holder)->register_shortcut(hotkey::default_shortcut()));
        std::filesystem::create_directories(data);
        std::ofstream(data / "settings.json") << Json {{"app_config", {{"ui_language", language}}}}.dump();
        test::SayoApp app(display, test::SayoApp::Options {data, {}, {}});
        ASSERT_TRUE(app.wait_for_log("Sayo от Nolvik started")) << app.log();

        test::TrayOverDBus tray(bus);
        ASSERT_TRUE(tray.find(60s)) << bus.last_error << "\n" << app.log();
        EXPECT_EQ(tray.title(), std::string("Sayo от Nolvik\n") + line) << app.log();
    }
}

// The record row drives the real dictation: the microphone, the speech service and the text
// typed into the focused window; a recording started by the hotkey relabels it too.
TEST(TrayInTheAppDictation, StartRecordingFromTheMenuDictatesIntoTheFocusedWindowAndTheHotkeyRelabelsTheRow)
{
    test::DesktopDictation f;
    test::Bus bus(f.display.environment().at("DBUS_SESSION_BUS_ADDRESS"));
    test::StatusNotifierWatcher watcher(bus, f.display.environment());
    ASSERT_TRUE(watcher.up()) << "no StatusNotifier watcher came up";
    f.start({{"ui_language", "en"}});
    f.answer_speech("from the tray");
    test::TrayOverDBus tray(bus);
    ASSERT_TRUE(tray.find(60s)) << bus.last_error << "\n" << f.app->log();
    EXPECT_EQ(tray.labels().at(record_row), "Start Recording");

    ASSERT_TRUE(tray.click(record_row)) << bus.last_error;
    ASSERT_TRUE(f.wait_for_state("recording")) << f.app->log();
    EXPECT_TRUE(tray.label_becomes(record_row, "Stop Recording"));
    EXPECT_TRUE(test::eventually([&] { return tray.title() == "Sayo от Nolvik - Recording..."; }, 15s)) << tray.title();
    f.speak();
    ASSERT_TRUE(tray.click(record_row)) << bus.last_error;
    EXPECT_EQ(f.target->wait_for_text("from the tray", 30s), "from the tray");
    ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();
    EXPECT_TRUE(tray.label_becomes(record_row, "Start Recording"));
    EXPECT_TRUE(test::eventually([&] { return tray.title() == "Sayo от Nolvik"; }, 15s)) << tray.title();
    EXPECT_EQ(f.uploads(), 1u);

    // The hotkey's recording shows in the tray while the key is held.
    f.keys({"key", "ctrl+a", "BackSpace"});
    ASSERT_EQ(f.target->wait_for_text("", 10s), "");
    f.answer_speech("from the key");
    f.press_hotkey();
    ASSERT_TRUE(f.wait_for_state("recording", 2)) << f.app->log();
    EXPECT_TRUE(tray.label_becomes(record_row, "Stop Recording"));
    f.speak();
    f.release_hotkey();
    // Emptied by hand, which Sayo cannot see: to it this is the same window moments after the
    // last dictation, so the text is set apart from the one it would otherwise run into.
    EXPECT_EQ(f.target->wait_for_text(" from the key", 30s), " from the key");
    ASSERT_TRUE(f.wait_for_state("idle", 2)) << f.app->log();
    EXPECT_TRUE(tray.label_becomes(record_row, "Start Recording"));
}

// A dictation from a muted microphone: the tray says so, in the saved language, until the next
// dictation begins.
TEST(TrayInTheAppDictation, ASilentMicrophoneIsSaidInTheTrayUntilTheNextDictation)
{
    test::DesktopDictation f;
    test::Bus bus(f.display.environment().at("DBUS_SESSION_BUS_ADDRESS"));
    test::StatusNotifierWatcher watcher(bus, f.display.environment());
    ASSERT_TRUE(watcher.up()) << "no StatusNotifier watcher came up";
    f.start({{"ui_language", "ru"}});
    f.answer_speech("снова слышно");
    test::TrayOverDBus tray(bus);
    ASSERT_TRUE(tray.find(60s)) << bus.last_error << "\n" << f.app->log();

    // Held without a word.
    f.press_hotkey();
    ASSERT_TRUE(f.wait_for_state("recording")) << f.app->log();
    std::this_thread::sleep_for(1200ms);
    f.release_hotkey();
    ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();
    EXPECT_NE(f.app->log().find("audio_silent"), std::string::npos) << f.app->log();
    EXPECT_TRUE(test::eventually([&] { return tray.title() == "Sayo от Nolvik\nМикрофон молчит — проверьте, не выключен ли он"; }, 15s))
        << tray.title();

    // The next dictation clears it.
    f.dictate();
    EXPECT_EQ(f.target->wait_for_text("снова слышно", 30s), "снова слышно");
    ASSERT_TRUE(f.wait_for_state("idle", 2)) << f.app->log();
    EXPECT_TRUE(test::eventually([&] { return tray.title() == "Sayo от Nolvik"; }, 15s)) << tray.title();
}

}
