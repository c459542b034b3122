// The running application asked through its socket, as desktop bindings and scripts ask it:
// `sayo status`, `sayo toggle`, `sayo start`, `sayo stop`, a second launch, with idle clients
// hanging on the socket; what it leaves in a data directory that others may read.
#include "app/desktop_dictation.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>

using namespace sayo;
using namespace std::chrono_literals;
using test::DesktopDictation;
using test::Json;
using test::state_line;

namespace {

constexpr char const* main_title = "Sayo от Nolvik";

// A dictation desktop whose application has a private runtime folder of its own.
struct InstanceDesktop : DesktopDictation {
    std::filesystem::path runtime = dir / "runtime";

    InstanceDesktop()
    {
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        app_env["XDG_RUNTIME_DIR"] = runtime.string();
    }

    test::ProcessResult sayo(std::vector<std::string> args) const
    {
        args.insert(args.begin(), test::sayo_binary().string());
        auto e = env();
        e["XDG_RUNTIME_DIR"] = runtime.string();
        e["SAYO_LOG"] = "";
        return test::run_process(args, e, 60s);
    }
    Json status() const
    {
        auto r = sayo({"status"});
        if (r.exit_code != 0)
            throw std::runtime_error("sayo status failed (" + std::to_string(r.exit_code) + "): " + r.err);
        return Json::parse(r.out);
    }
    // The one socket in the runtime folder.
    std::filesystem::path socket() const
    {
        for (auto const& entry : std::filesystem::directory_iterator(runtime / "com.nolvik.sayo"))
            if (entry.is_socket())
                return entry.path();
        throw std::runtime_error("no socket in the runtime folder");
    }
};

int connect_idle(std::filesystem::path const& socket)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

mode_t mode_of(std::filesystem::path const& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        throw std::runtime_error("no " + path.string());
    return st.st_mode;
}

}

TEST(InstanceInTheApp, StatusTellsTheStateAndHotkeyAndToggleStartStopDriveDictationsAsTheHotkeyDoes)
{
    InstanceDesktop f;
    f.start();
    f.answer_speech("First.");

    auto idle = f.status();
    EXPECT_EQ(idle.dump(), Json({
                                    {"state", "idle"},
                                    {"session", "x11"},
                                    {"hotkey", {{"shortcut", "Ctrl+/"}, {"mode", "hold"}, {"backend", "x11"}, {"active", true}, {"error", nullptr}}},
                                    {"typing", "xtest"},
                                })
                               .dump());
    // Toggle in a hold-mode configuration: the request says what it means, not the settings.
    auto toggled = f.sayo({"toggle"});
    ASSERT_EQ(toggled.exit_code, 0) << toggled.err;
    EXPECT_EQ(toggled.out, "");
    ASSERT_TRUE(f.wait_for_state("recording")) << f.app->log();
    EXPECT_EQ(f.status()["state"], "recording");
    f.speak();
    ASSERT_EQ(f.sayo({"toggle"}).exit_code, 0);
    EXPECT_EQ(f.target->wait_for_text("First.", 30s), "First.");
    ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();

    // Start and stop: press and release in hold mode. A stop with nothing recording changes nothing.
    ASSERT_EQ(f.sayo({"stop"}).exit_code, 0);
    f.answer_speech("Second.");
    ASSERT_EQ(f.sayo({"start"}).exit_code, 0);
    ASSERT_TRUE(f.wait_for_state("recording", 2)) << f.app->log();
    // A second start while recording is the auto-repeat of a held key: nothing new.
    ASSERT_EQ(f.sayo({"start"}).exit_code, 0);
    f.speak();
    ASSERT_EQ(f.sayo({"stop"}).exit_code, 0);
    // The second dictation into the same window moments later is set apart from the first.
    EXPECT_EQ(f.target->wait_for_text("First. Second.", 30s), "First. Second.");
    ASSERT_TRUE(f.wait_for_state("idle", 2)) << f.app->log();
    EXPECT_EQ(f.times_in_log(state_line("recording")), 2u) << f.app->log();
    EXPECT_EQ(f.uploads(), 2u);
    EXPECT_EQ(f.times_in_log("Asked from the command line to"), 6u) << f.app->log();
}

TEST(InstanceInTheApp, IdleClientsOnTheSocketHoldUpNeitherASecondLaunchNorAStatus)
{
    InstanceDesktop f;
    f.start();
    auto main = f.x.find_window(main_title);
    ASSERT_TRUE(main);
    ASSERT_FALSE(f.x.info(*main)->mapped);

    // Its socket is in the private runtime folder, no other user's to enter.
    auto socket = f.socket();
    EXPECT_EQ(mode_of(f.runtime / "com.nolvik.sayo") & 0777, 0700u);
    EXPECT_EQ(mode_of(socket) & 077, 0u);

    std::vector<int> idle;
    for (int i = 0; i < 20; ++i)
        idle.push_back(connect_idle(socket));
    EXPECT_EQ(std::ranges::count(idle, -1), 0);
    EXPECT_EQ(f.status()["state"], "idle");
    auto second = f.sayo({});
    EXPECT_EQ(second.exit_code, 0) << second.err << f.app->log();
    EXPECT_TRUE(test::eventually([&] { return f.x.info(*main)->mapped; })) << f.app->log();
    // Still held open on this side: the instance still answers.
    EXPECT_EQ(f.status()["state"], "idle");
    for (int fd : idle)
        if (fd >= 0)
            ::close(fd);
    EXPECT_TRUE(f.app->running());
}

TEST(InstanceInTheApp, ALaunchThatReachesNobodySaysSoAndFails)
{
    test::XDisplay display {test::XDisplay::WindowManager::None};
    test::TempDir dir;
    auto data = dir / "data";
    std::filesystem::create_directories(data);
    // Held by an instance that never listens (it could not open its socket, or hangs in its start).
    int lock = ::open((data / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    auto env = display.environment();
    env["SAYO_DATA_DIR"] = data.string();
    auto launch = test::run_process({test::sayo_binary().string()}, env, 60s);
    ::close(lock);
    EXPECT_EQ(launch.exit_code, 1) << launch.err << launch.out;
    EXPECT_NE(launch.err.find("Sayo is already running but did not answer; its window was not shown"), std::string::npos) << launch.err;
    EXPECT_EQ((launch.out + launch.err).find("was shown"), std::string::npos);
}

TEST(InstanceInTheApp, InADataDirectoryOthersMayReadEverythingTheAppKeepsIsPrivate)
{
    InstanceDesktop f;
    // A data directory made 0755 beforehand, with what an earlier version left readable.
    std::filesystem::create_directories(f.data / "webview");
    std::filesystem::create_directories(f.data / "webview-cache");
    ::chmod(f.data.c_str(), 0755);
    ::chmod((f.data / "webview").c_str(), 0755);
    ::chmod((f.data / "webview-cache").c_str(), 0755);
    std::ofstream(f.data / "instance.lock") << "";
    ::chmod((f.data / "instance.lock").c_str(), 0644);
    f.app_env["XDG_RUNTIME_DIR"] = ""; // the socket goes into the data directory too
    f.start();
    // A dictation's worth of files: the history written, the web view's storage in use.
    f.answer_speech("private words");
    f.dictate();
    EXPECT_EQ(f.target->wait_for_text("private words", 30s), "private words");
    ASSERT_TRUE(f.wait_for_state("idle")) << f.app->log();

    EXPECT_EQ(mode_of(f.data) & 0777, 0755u) << "the directory's own mode is the user's choice";
    std::vector<std::string> seen;
    for (auto const& entry : std::filesystem::directory_iterator(f.data)) {
        auto mode = mode_of(entry.path());
        seen.push_back(entry.path().filename().string());
        EXPECT_EQ(mode & 077, 0u) << entry.path() << " has mode " << std::oct << (mode & 0777);
    }
    for (auto const* name : {"instance.lock", "instance.sock", "settings.json", "sayo.db", "webview", "webview-cache"})
        EXPECT_NE(std::ranges::find(seen, name), seen.end()) << name;
}
