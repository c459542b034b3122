// The real desktop application on a private X display with openbox: its windows as the X server
// and the window manager see them, the single instance, close-to-tray with the geometry record,
// start at login. Each test starts its own display and application and ends exactly those.
#include "app/app_session.hpp"
#include "hotkey/tray_over_dbus.hpp"
#include "support/process.hpp"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <gio/gio.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

using namespace sayo;
using namespace std::chrono_literals;
using test::Json;

namespace {

constexpr char const* main_title = "Sayo от Nolvik";
constexpr char const* capsule_title = "Sayo от Nolvik Capsule";

Json read_json(std::filesystem::path const& path)
{
    std::ifstream in(path);
    return in ? Json::parse(in, nullptr, false) : Json(nullptr);
}

void write_json(std::filesystem::path const& path, Json const& value)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << value.dump();
}

struct Fixture {
    test::XDisplay display {test::XDisplay::WindowManager::Openbox};
    test::XTools x {display};
    test::TempDir dir;
    std::filesystem::path data = dir / "data";

    std::map<std::string, std::string> env() const
    {
        auto e = display.environment();
        e["SAYO_DATA_DIR"] = data.string();
        return e;
    }
    std::unique_ptr<test::SayoApp> start(std::vector<std::string> args = {})
    {
        auto app = std::make_unique<test::SayoApp>(display, test::SayoApp::Options {data, {}, std::move(args)});
        EXPECT_TRUE(app->wait_for_log("Sayo от Nolvik started")) << app->log();
        return app;
    }
    unsigned long window(char const* title) const
    {
        std::optional<unsigned long> id;
        test::eventually([&] { return (id = x.find_window(title)).has_value(); });
        if (!id)
            throw std::runtime_error(std::string("no window titled ") + title);
        return *id;
    }
    // One click on the close button: the window goes to the tray, hidden but not destroyed.
    bool close_to_tray(unsigned long id) const
    {
        return x.request_close(id) && test::eventually([&] {
            auto i = x.info(id);
            return i && !i->mapped;
        });
    }
    bool mapped(unsigned long id, bool want = true) const
    {
        return test::eventually([&] {
            auto i = x.info(id);
            return i && i->mapped == want;
        });
    }
};

// A Secret Service that takes the name on the bus and never answers, as a keyring whose unlock
// prompt nobody answers: every call to it waits.
class SilentKeyring {
public:
    explicit SilentKeyring(std::string const& bus_address) : m_bus(bus_address)
    {
        // Method calls are dropped before GDBus could answer them with an error.
        m_filter = g_dbus_connection_add_filter(m_bus.connection(), [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
            if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                g_object_unref(message);
                return nullptr;
            }
            return message;
        }, nullptr, nullptr);
        auto reply = m_bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.secrets", 4u), "(u)");
        guint32 result = 0;
        if (reply)
            g_variant_get(reply.get(), "(u)", &result);
        if (result != 1)
            throw std::runtime_error("could not take the Secret Service's name on the bus: " + m_bus.last_error);
    }
    ~SilentKeyring() { g_dbus_connection_remove_filter(m_bus.connection(), m_filter); }
    SilentKeyring(SilentKeyring const&) = delete;
    SilentKeyring& operator=(SilentKeyring const&) = delete;

private:
    test::Bus m_bus;
    guint m_filter {0};
};

}

TEST(DesktopApp, AKeyringThatNeverAnswersHoldsUpNeitherTheWindowsNorTheExit)
{
    Fixture f;
    SilentKeyring keyring(f.display.environment().at("DBUS_SESSION_BUS_ADDRESS"));
    test::SayoApp app(f.display, test::SayoApp::Options {f.data, {}, {}});
    // Every secret lookup waits the bus's 25 s before failing: a start that read the keys before
    // opening the windows would be far behind this.
    ASSERT_TRUE(app.wait_for_log("Sayo от Nolvik started", 15s)) << app.log();
    EXPECT_TRUE(f.mapped(f.window(main_title))) << app.log();

    auto status = app.terminate(10s);
    ASSERT_TRUE(status.has_value()) << "still running 10 s after SIGTERM\n" << app.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n" << app.log();
    // The keys were being read all along, and that read was given up at the exit.
    EXPECT_NE(app.log().find("Secret store unavailable"), std::string::npos) << app.log();
}

TEST(DesktopApp, StartsOnAnEmptyDataDirectoryWithBothWindowsAndTheirWindowManagerProperties)
{
    Fixture f;
    auto app = f.start();
    auto main = f.window(main_title);
    auto capsule = f.window(capsule_title);

    ASSERT_TRUE(f.mapped(main)) << app->log();
    auto info = f.x.info(main).value();
    EXPECT_EQ(info.width, 900);
    EXPECT_EQ(info.height, 700);
    // Centred on the 1280 × 800 screen (the frame adds a little above and around).
    EXPECT_NEAR(info.x + info.width / 2, 640, 20);
    EXPECT_NEAR(info.y + info.height / 2, 400, 40);
    EXPECT_NE(f.x.property(main, "WM_NORMAL_HINTS").find("program specified minimum size: 720 by 480"), std::string::npos);
    EXPECT_EQ(f.x.property(main, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);

    // The capsule exists from the start, hidden while idle with auto-hide on (the default).
    EXPECT_TRUE(f.mapped(capsule, false));
    EXPECT_NE(f.x.property(capsule, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_UTILITY"), std::string::npos);
    EXPECT_NE(f.x.property(capsule, "_MOTIF_WM_HINTS").find("0x2, 0x0, 0x0"), std::string::npos) << f.x.property(capsule, "_MOTIF_WM_HINTS");
    EXPECT_TRUE(std::filesystem::exists(f.data / "sayo.db"));
    EXPECT_TRUE(app->running());

    // Asked to end with the main window shown, it ends cleanly (no crash on the way out).
    auto status = app->terminate();
    ASSERT_TRUE(status.has_value()) << app->log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n" << app->log();
}

TEST(DesktopApp, CapsuleSitsAboveTheBottomCentreOnEveryDesktopWithoutTakingTheFocusAndASecondLaunchShowsTheMainWindow)
{
    Fixture f;
    test::invoke(f.env(), "update_config", {{"config", {{"capsule_auto_hide", false}, {"start_minimized", true}}}});
    test::TextWindow typing(f.display, {});
    auto focused = f.window("Sayo test window");
    ASSERT_EQ(f.x.active_window(), focused);

    auto app = f.start();
    auto capsule = f.window(capsule_title);
    auto main = f.window(main_title);
    ASSERT_TRUE(f.mapped(capsule)) << app->log();
    // Idle capsule: 36 × 36 box plus the 12-pixel margin; x = 1280 / 2 − 30, y = 800 − 60 − 80.
    EXPECT_TRUE(test::eventually([&] {
        auto i = f.x.info(capsule);
        return i && i->width == 60 && i->height == 60 && i->x == 610 && i->y == 660;
    })) << f.x.info(capsule)->x << "," << f.x.info(capsule)->y << " " << f.x.info(capsule)->width << "x" << f.x.info(capsule)->height;
    auto state = f.x.property(capsule, "_NET_WM_STATE");
    for (auto atom : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_NE(state.find(atom), std::string::npos) << atom << " in " << state;
    // Never focusable: GTK writes the input hint when the window is mapped.
    EXPECT_NE(f.x.property(capsule, "WM_HINTS").find("Client accepts input or input focus: False"), std::string::npos)
        << f.x.property(capsule, "WM_HINTS");
    // On every desktop: openbox says so with the desktop number 0xFFFFFFFF.
    EXPECT_NE(f.x.property(capsule, "_NET_WM_DESKTOP").find("4294967295"), std::string::npos);
    EXPECT_EQ(f.x.active_window(), focused);
    EXPECT_FALSE(f.x.info(main)->mapped);

    // A second launch shows and focuses the first instance's main window, then ends.
    auto second = test::run_process({test::sayo_binary().string()}, f.env(), 60s);
    EXPECT_EQ(second.exit_code, 0) << second.err << second.out;
    EXPECT_TRUE(f.mapped(main)) << second.err << app->log();
    EXPECT_TRUE(test::eventually([&] { return f.x.active_window() == main; }));
    EXPECT_TRUE(app->running());
}

TEST(DesktopApp, CloseToTrayKeepsTheGeometryAndTheNextStartRestoresItButNotA719PixelRecord)
{
    Fixture f;
    test::WindowInfo frame;
    {
        auto app = f.start();
        auto main = f.window(main_title);
        ASSERT_TRUE(f.mapped(main));
        f.x.move_resize(main, 60, 50, 1000, 600);
        ASSERT_TRUE(test::eventually([&] { return f.x.info(main)->width == 1000; }));
        frame = f.x.frame_info(main).value();
        ASSERT_TRUE(f.close_to_tray(main)) << app->log();
        EXPECT_TRUE(app->running());
        Json expected {{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}};
        EXPECT_TRUE(test::eventually([&] { return read_json(f.data / "settings.json")["window_state"] == expected; }))
            << read_json(f.data / "settings.json").dump() << " vs " << expected.dump();
    }
    {
        auto app = f.start();
        auto main = f.window(main_title);
        ASSERT_TRUE(f.mapped(main));
        EXPECT_TRUE(test::eventually([&] {
            auto now = f.x.frame_info(main);
            return now && now->x == frame.x && now->y == frame.y && now->width == frame.width && now->height == frame.height;
        })) << f.x.frame_info(main)->width << "x" << f.x.frame_info(main)->height;
        EXPECT_EQ(f.x.info(main)->width, 1000);
    }
    // A record one pixel too narrow is ignored: default size, centred.
    auto settings = read_json(f.data / "settings.json");
    settings["window_state"] = {{"x", 5}, {"y", 5}, {"width", 719}, {"height", 600}};
    write_json(f.data / "settings.json", settings);
    {
        auto app = f.start();
        auto main = f.window(main_title);
        ASSERT_TRUE(f.mapped(main));
        auto info = f.x.info(main).value();
        EXPECT_EQ(info.width, 900);
        EXPECT_EQ(info.height, 700);
        EXPECT_NEAR(info.x + info.width / 2, 640, 20);
        // Closing at that size stores an acceptable record again.
        ASSERT_TRUE(f.close_to_tray(main));
        EXPECT_TRUE(test::eventually([&] { return read_json(f.data / "settings.json")["window_state"]["width"].get<int>() >= 900; }));
    }
}

TEST(DesktopApp, StartAtLoginEntryFollowsTheSettingAndIsRecreatedWhenDeleted)
{
    Fixture f;
    auto entry = std::filesystem::path(f.display.environment().at("XDG_CONFIG_HOME")) / "autostart" / "com.nolvik.sayo.desktop";
    test::invoke(f.env(), "update_config", {{"config", {{"auto_start", true}, {"start_minimized", true}}}});
    f.start()->stop();
    ASSERT_TRUE(std::filesystem::exists(entry));
    std::ifstream in(entry);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(content.find("Exec=\"" + std::filesystem::canonical(test::sayo_binary()).string() + "\"\n"), std::string::npos) << content;

    std::filesystem::remove(entry);
    f.start()->stop();
    EXPECT_TRUE(std::filesystem::exists(entry));

    test::invoke(f.env(), "update_config", {{"config", {{"auto_start", false}, {"start_minimized", true}}}});
    f.start()->stop();
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(DesktopApp, WithoutADisplayItSaysSoInOneLineAndTheSubcommandsStillWork)
{
    test::TempDir dir;
    std::map<std::string, std::string> env {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SAYO_DATA_DIR", (dir / "data").string()}};
    auto r = test::run_process({test::sayo_binary().string()}, env, 30s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
    auto config = test::run_process({test::sayo_binary().string(), "invoke", "get_config"}, env, 30s);
    EXPECT_EQ(config.exit_code, 0) << config.err;
}

namespace {

// WebKit's web processes started by `parent` (the views' pages run there).
std::vector<int> web_processes(int parent)
{
    std::vector<int> found;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces, the last ')' ends it.
        auto open = line.find('(');
        auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        auto comm = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && comm.starts_with("WebKitWebProces") && state != 'Z')
            found.push_back(std::stoi(name));
    }
    return found;
}

std::size_t occurrences(std::string const& text, std::string const& needle)
{
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

}

// The two views share one web process. Killed ten times in a row, both pages come back each
// time (each view counts its own crashes); the eleventh time in a row each page is given up,
// which the log and a native message say, and the application goes on running.
TEST(DesktopApp, AKilledWebProcessBringsBothPagesBackTenTimesInARowAndTheEleventhGivesThemUpWithAMessage)
{
    Fixture f;
    auto app = f.start();
    std::string const main_up = "The main window's page is up";
    std::string const capsule_up = "The capsule window's page is up";
    ASSERT_TRUE(test::eventually([&] { return occurrences(app->log(), main_up) == 1 && occurrences(app->log(), capsule_up) == 1; }, 60s))
        << app->log();
    for (std::size_t kill = 1; kill <= 10; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        auto processes = web_processes(app->pid());
        ASSERT_FALSE(processes.empty()) << app->log();
        for (auto pid : processes)
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
        // A new web process, and both pages up in it again.
        EXPECT_TRUE(test::eventually([&] {
            auto now = web_processes(app->pid());
            return std::ranges::any_of(now, [&](int pid) { return std::ranges::find(processes, pid) == processes.end(); });
        }, 60s)) << app->log();
        ASSERT_TRUE(test::eventually([&] {
            auto log = app->log();
            return occurrences(log, main_up) == kill + 1 && occurrences(log, capsule_up) == kill + 1;
        }, 60s)) << app->log();
    }
    EXPECT_EQ(occurrences(app->log(), "loading its page again (crash 10 of at most 10 in a row)"), 2u) << app->log();

    for (auto pid : web_processes(app->pid()))
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(app->wait_for_log("its page ended 11 times in a row and is not loaded again until the window is asked for again")) << app->log();
    EXPECT_TRUE(app->wait_for_log("its page ended 11 times in a row and is not loaded again; restart Sayo to get the capsule back")) << app->log();
    for (auto title : {"Sayo от Nolvik: ошибка окна", "Sayo от Nolvik: ошибка капсулы"})
        EXPECT_TRUE(f.mapped(f.window(title))) << title;
    EXPECT_EQ(occurrences(app->log(), main_up), 11u);
    EXPECT_TRUE(app->running());
}

// A start minimized loads no main page at all. Shown, the window gets one; hidden past
// SAYO_HIDDEN_PAGE_SECONDS it gives the page up, and shown again it loads a fresh one. While the
// onboarding is not finished (it lives in its page) the hidden window keeps its page instead.
TEST(DesktopApp, AHiddenMainWindowGivesItsPageUpOnceTheOnboardingIsDoneAndShownLoadsAnother)
{
    std::string const main_up = "The main window's page is up";
    struct Case {
        char const* what;
        Json settings;
        char const* when_hidden;
        std::size_t pages_after;
    };
    Case const cases[] {
        {"onboarded, started minimized", {{"onboarding_completed", true}, {"app_config", {{"start_minimized", true}}}},
            "its page is given up until the window is shown again", 2},
        {"onboarding under way", Json::object(), "keeps its page: the onboarding is not finished", 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        write_json(f.data / "settings.json", c.settings);
        test::SayoApp app(f.display, test::SayoApp::Options {f.data, {{"SAYO_HIDDEN_PAGE_SECONDS", "1"}}, {}});
        ASSERT_TRUE(app.wait_for_log("The capsule window's page is up")) << app.log();
        auto main = f.window(main_title);
        if (c.settings.contains("app_config")) {
            // Started minimized: nothing made a page for the window that was never shown.
            EXPECT_EQ(occurrences(app.log(), main_up), 0u) << app.log();
            EXPECT_EQ(occurrences(app.log(), "Loading the main window's page"), 0u) << app.log();
            auto second = test::run_process({test::sayo_binary().string()}, app.env(), 60s);
            ASSERT_EQ(second.exit_code, 0) << second.err;
            ASSERT_TRUE(f.mapped(main));
        }
        ASSERT_TRUE(test::eventually([&] { return occurrences(app.log(), main_up) == 1; }, 60s)) << app.log();
        ASSERT_TRUE(f.close_to_tray(main));
        ASSERT_TRUE(app.wait_for_log(c.when_hidden, 30s)) << app.log();

        auto again = test::run_process({test::sayo_binary().string()}, app.env(), 60s);
        ASSERT_EQ(again.exit_code, 0) << again.err;
        ASSERT_TRUE(f.mapped(main));
        EXPECT_TRUE(test::eventually([&] { return occurrences(app.log(), main_up) == c.pages_after; }, 60s)) << app.log();
        EXPECT_EQ(occurrences(app.log(), "Loading the main window's page"), c.pages_after) << app.log();
    }
}
