// The real tray (AppIndicator) in a small GTK program under Xvfb: its menu read and clicked over
// D-Bus with a StatusNotifier watcher on a private session bus, and its XEmbed fallback icon
// photographed inside trayer.
#include "audio/child_process.hpp"
#include "desktop/x_session.hpp"
#include "hotkey/tray_over_dbus.hpp"
#include "support/background_process.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <csignal>
#include <fstream>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using namespace sayo;
using namespace std::chrono_literals;

namespace {

template<typename F>
bool eventually(F done, std::chrono::milliseconds deadline = 15s)
{
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

class Probe {
public:
    Probe(test::XDisplay const& display, test::TempDir const& data) : m_out(data / "probe.log")
    {
        m_process.emplace(std::vector<std::string> {SAYO_TRAY_PROBE, data.path().string()}, display.environment(), m_out);
        if (!printed("ready"))
            throw std::runtime_error("the probe did not start: " + test::read_file(m_out));
    }

    bool printed(std::string const& line, std::chrono::milliseconds deadline = 15s) const
    {
        return eventually([&] { return test::read_file(m_out).find(line + "\n") != std::string::npos; }, deadline);
    }
    void signal(int sig) const { ::kill(m_process->pid(), sig); }
    std::optional<int> wait_for(std::chrono::milliseconds timeout) { return m_process->wait_for(timeout); }
    std::string output() const { return test::read_file(m_out); }

private:
    std::filesystem::path m_out;
    std::optional<test::ChildProcess> m_process;
};

void save_app_config(test::TempDir const& data, nlohmann::json config)
{
    std::ofstream(data / "settings.json") << nlohmann::json {{"app_config", config}}.dump();
}

nlohmann::json saved_app_config(test::TempDir const& data)
{
    return nlohmann::json::parse(test::read_file(data / "settings.json"))["app_config"];
}

class TrayDBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bus.emplace(m_display.environment().at("DBUS_SESSION_BUS_ADDRESS"));
        m_watcher.emplace(*m_bus, m_display.environment());
        ASSERT_TRUE(m_watcher->up()) << "no StatusNotifier watcher came up";
    }

    test::XDisplay m_display {test::XDisplay::WindowManager::Openbox};
    std::optional<test::Bus> m_bus;
    std::optional<test::StatusNotifierWatcher> m_watcher;
    test::TempDir m_data;
};

// The real application's menu in both languages, its clicks and its exit are checked in
// tests/app/tray_app_test.cpp. These stay for what the application cannot give: the tray alone,
// without a web view or the application's start-up (a failure here is in the tray code), and a
// dictation whose state is driven from outside (SIGUSR1) without a microphone or a speech service.
TEST_F(TrayDBusTest, TheMenuIsInTheSavedLanguage)
{
    save_app_config(m_data, {{"ui_language", "en"}, {"capsule_auto_hide", false}});
    Probe probe(m_display, m_data);
    test::TrayOverDBus tray(*m_bus);
    ASSERT_TRUE(tray.find()) << m_bus->last_error;
    EXPECT_EQ(tray.labels(), test::english_tray_rows);
    EXPECT_EQ(tray.title(), "Sayo от Nolvik");
}

TEST_F(TrayDBusTest, ClickedItemsDoWhatTheySayAndQuitEndsTheProgramWithZero)
{
    Probe probe(m_display, m_data); // nothing saved: Russian, capsule hidden while idle
    test::TrayOverDBus tray(*m_bus);
    ASSERT_TRUE(tray.find()) << m_bus->last_error;
    EXPECT_EQ(tray.labels(), test::russian_tray_rows);

    // Recording from the menu, and from the pipeline's own state changes.
    ASSERT_TRUE(tray.click(2));
    EXPECT_TRUE(probe.printed("state recording"));
    EXPECT_TRUE(tray.label_becomes(2, "Остановить запись"));
    EXPECT_TRUE(eventually([&] { return tray.title() == "Sayo от Nolvik - Recording..."; }));
    ASSERT_TRUE(tray.click(2));
    EXPECT_TRUE(tray.label_becomes(2, "Начать запись"));
    probe.signal(SIGUSR1);
    EXPECT_TRUE(tray.label_becomes(2, "Остановить запись"));
    probe.signal(SIGUSR1);
    EXPECT_TRUE(tray.label_becomes(2, "Начать запись"));
    EXPECT_TRUE(eventually([&] { return tray.title() == "Sayo от Nolvik"; }));

    // Hiding and showing the main window.
    ASSERT_TRUE(tray.click(0));
    EXPECT_TRUE(probe.printed("window hidden"));
    EXPECT_TRUE(tray.label_becomes(0, "Показать окно"));
    ASSERT_TRUE(tray.click(0));
    EXPECT_TRUE(probe.printed("window shown"));
    EXPECT_TRUE(tray.label_becomes(0, "Скрыть окно"));

    // The capsule's auto-hide, saved and relabelled.
    ASSERT_TRUE(tray.click(3));
    EXPECT_TRUE(tray.label_becomes(3, "Скрывать капсулу в простое"));
    EXPECT_EQ(saved_app_config(m_data)["capsule_auto_hide"], false);

    // The screens: an event for the pages, then the window.
    ASSERT_TRUE(tray.click(0)); // hide first, so showing is seen
    EXPECT_TRUE(tray.label_becomes(0, "Показать окно"));
    for (auto [row, event] : {std::pair {5, "tray:settings"}, std::pair {6, "tray:history"}, std::pair {8, "tray:about"}}) {
        ASSERT_TRUE(tray.click(row));
        EXPECT_TRUE(probe.printed(std::string("event ") + event + " null")) << probe.output();
    }
    EXPECT_TRUE(tray.label_becomes(0, "Скрыть окно"));

    ASSERT_TRUE(tray.click(9));
    EXPECT_EQ(probe.wait_for(10s), std::optional<int>(0)) << probe.output();
}

// Without a StatusNotifier watcher the indicator falls back to an XEmbed icon, shown by trayer.
class TrayXEmbedTest : public ::testing::Test {
protected:
    test::XDisplay m_display {test::XDisplay::WindowManager::Openbox};
    test::TempDir m_data;
};

struct Shot {
    int blue {0}; // pixels of the idle tile
    int red {0};  // pixels of the recording tile
    double x {0};
    double y {0}; // centre of the tile's pixels
};

Shot look_at(std::string const& png)
{
    Shot shot;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
    if (!pixbuf) {
        g_clear_error(&error);
        return shot;
    }
    int const channels = gdk_pixbuf_get_n_channels(pixbuf);
    int const stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar const* pixels = gdk_pixbuf_get_pixels(pixbuf);
    double sx = 0;
    double sy = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
            guchar const* p = pixels + y * stride + x * channels;
            auto near = [&](int r, int g, int b) { return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40; };
            bool blue = near(0x43, 0x38, 0xCA);
            bool red = near(0xDC, 0x26, 0x26);
            shot.blue += blue;
            shot.red += red;
            if (blue || red) {
                sx += x;
                sy += y;
            }
        }
    }
    if (shot.blue + shot.red > 0) {
        shot.x = sx / (shot.blue + shot.red);
        shot.y = sy / (shot.blue + shot.red);
    }
    g_object_unref(pixbuf);
    return shot;
}

Shot screenshot(test::XDisplay const& display, std::string const& path)
{
    auto r = test::run_process({"/usr/bin/import", "-window", "root", "-crop", "1280x40+0+0", "+repage", path}, display.environment(), 30s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return look_at(path);
}

TEST_F(TrayXEmbedTest, TheIconShowsInAPanelChangesWhileRecordingAndAClickShowsTheWindow)
{
    test::BackgroundProcess trayer({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
        "--SetDockType", "true", "--transparent", "true", "--alpha", "0", "--tint", "0x2b2b2b"}, m_display.environment());
    std::this_thread::sleep_for(1s);
    Probe probe(m_display, m_data);
    std::filesystem::create_directories("/tmp/shots");

    Shot idle;
    ASSERT_TRUE(eventually([&] { idle = screenshot(m_display, "/tmp/shots/tray-idle.png"); return idle.blue > 30; }, 20s))
        << "no idle icon in the panel";
    EXPECT_EQ(idle.red, 0);

    probe.signal(SIGUSR1);
    Shot recording;
    ASSERT_TRUE(eventually([&] { recording = screenshot(m_display, "/tmp/shots/tray-recording.png"); return recording.red > 30; }, 20s))
        << "the icon did not change while recording";
    EXPECT_EQ(recording.blue, 0);
    probe.signal(SIGUSR1);
    ASSERT_TRUE(eventually([&] { return screenshot(m_display, "/tmp/shots/tray-idle-again.png").blue > 30; }, 20s));

    // Close the main window (the probe hides it), then click the icon.
    auto r = test::run_process({"/usr/bin/xdotool", "search", "--name", "Sayo probe main window", "windowclose"}, m_display.environment(), 20s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto x = std::to_string(static_cast<int>(idle.x));
    auto y = std::to_string(static_cast<int>(idle.y));
    r = test::run_process({"/usr/bin/xdotool", "mousemove", x, y, "click", "1"}, m_display.environment(), 20s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(probe.printed("window shown")) << probe.output();
}

}
