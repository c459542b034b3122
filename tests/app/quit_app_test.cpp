// Quitting the real application from its tray while the user is still dictating: what they said
// so far is kept as a recording on disk, nothing is sent anywhere, and the application still
// ends at once with 0.
#include "app/app_session.hpp"
#include "app/desktop_dictation.hpp"
#include "hotkey/tray_over_dbus.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace sayo;
using namespace std::chrono_literals;
using test::Json;

namespace {

// The "Quit" row of the tray menu (separators count).
constexpr std::size_t quit_row = 9;

std::vector<std::filesystem::path> kept_records(std::filesystem::path const& data)
{
    std::vector<std::filesystem::path> records;
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator(data / "recordings", ec))
        if (entry.path().extension() == ".json")
            records.push_back(entry.path());
    return records;
}

}

TEST(QuitInTheApp, QuittingWhileRecordingKeepsWhatWasSaidAndStillEndsWithZero)
{
    test::DesktopDictation f;
    test::Bus bus(f.display.environment().at("DBUS_SESSION_BUS_ADDRESS"));
    test::StatusNotifierWatcher watcher(bus, f.display.environment());
    ASSERT_TRUE(watcher.up()) << "no StatusNotifier watcher came up";
    f.start({{"ui_language", "en"}});
    test::TrayOverDBus tray(bus);
    ASSERT_TRUE(tray.find(60s)) << bus.last_error << "\n" << f.app->log();

    f.press_hotkey();
    ASSERT_TRUE(f.wait_for_state("recording")) << f.app->log();
    std::optional<int> status;
    {
        auto player = f.mic.speak(f.mic.make_speech("one two three"));
        std::this_thread::sleep_for(1200ms);
        // The reply to the click may not come: the application is leaving.
        tray.click(quit_row);
        status = f.app->wait_for_exit(60s);
    }
    f.release_hotkey();
    ASSERT_TRUE(status.has_value()) << "still running after Quit\n" << f.app->log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n" << f.app->log();

    auto const records = kept_records(f.data);
    ASSERT_EQ(records.size(), 1u) << f.app->log();
    std::ifstream in(records[0]);
    auto const record = Json::parse(in, nullptr, false);
    EXPECT_EQ(record.value("reason", ""), "Interrupted: Sayo was quit during the recording");
    EXPECT_GT(record.value("duration_ms", 0), 500) << "what was said before the quit is in it";
    auto wav = records[0];
    wav.replace_extension(".wav");
    EXPECT_GT(std::filesystem::file_size(wav), 44u + 16000u);
    EXPECT_EQ(f.uploads(), 0u) << "nothing was sent for a dictation the user did not finish";
    EXPECT_EQ(f.target->text(), "") << "nothing was typed";
}
