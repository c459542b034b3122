// The running instance's socket without a window: where it lives and who may reach it, idle and
// flooding clients, long paths, and the answers while the UI loop is stalled.
#include "platform/linux/single_instance.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <glib.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace sayo;
using namespace std::chrono_literals;
namespace lx = sayo::platform::linux_x11;
using Outcome = lx::InstanceReply::Outcome;

namespace {

// Sets (or with nullopt removes) a variable for the test's length.
class ScopedEnv {
public:
    ScopedEnv(char const* name, std::optional<std::string> const& value) : m_name(name)
    {
        if (char const* old = std::getenv(name))
            m_old = old;
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~ScopedEnv() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

private:
    char const* m_name;
    std::optional<std::string> m_old;
};

// The GLib main loop the windows would run on, iterated by a thread of its own.
class MainLoop {
public:
    MainLoop()
        : m_thread([this] {
            auto* context = g_main_context_default();
            g_main_context_acquire(context);
            while (!m_stop)
                g_main_context_iteration(context, FALSE), std::this_thread::sleep_for(5ms);
            g_main_context_release(context);
        })
    {
    }
    ~MainLoop()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

// A client that connects and then says nothing; -1 when the connection failed.
int connect_idle(std::filesystem::path const& socket)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    int folder = -1;
    auto path = socket.string();
    if (path.size() >= sizeof addr.sun_path) {
        folder = ::open(socket.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        path = "/proc/self/fd/" + std::to_string(folder) + "/" + socket.filename().string();
    }
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (folder >= 0)
        ::close(folder);
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the instance answers in these tests: the line it was given back.
std::string echo(std::string_view line)
{
    return "answer to " + std::string(line);
}

std::filesystem::path long_folder(std::filesystem::path base, std::size_t length)
{
    while (base.string().size() < length)
        base /= "a-rather-long-folder-name";
    std::filesystem::create_directories(base);
    return base;
}

mode_t mode_of(std::filesystem::path const& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

bool bind_at(std::filesystem::path const& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bound;
}

// Runs `check` in a child process as the user nobody: 0 when it held, 1 when it did not, 2 when
// the user could not be changed.
template<typename F>
int as_nobody(F check)
{
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string unix_sockets()
{
    std::ifstream in("/proc/net/unix");
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}

TEST(InstanceSocket, IdleAndFloodingClientsHoldUpNeitherTheUiLoopNorTheAnswers)
{
    test::TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    auto first = lx::SingleInstance::acquire(dir.path());
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->first, lx::SingleInstance::Role::First);
    std::atomic<int> shows {0};
    first->second->listen([&] { ++shows; }, echo);

    // More idle clients than the instance holds, kept open.
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i)
        idle.push_back(connect_idle(first->second->socket_path()));
    EXPECT_EQ(std::ranges::count(idle, -1), 0);
    // The UI loop has nothing to do for them: they are read elsewhere.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(g_main_context_pending(nullptr));

    // Answered while the UI loop does not run at all (busy, or hung).
    auto status = lx::ask_instance(dir.path(), "status\n", 10s);
    EXPECT_EQ(status.outcome, Outcome::Answered) << status.text;
    EXPECT_EQ(status.text, "answer to status");

    // A flood of connections that never speak, opened in a loop all along.
    std::atomic<bool> flooding {true};
    std::thread flood([&] {
        while (flooding) {
            int fd = connect_idle(first->second->socket_path());
            if (fd >= 0)
                ::close(fd);
        }
    });
    for (int i = 0; i < 5; ++i) {
        auto again = lx::ask_instance(dir.path(), "toggle\n", 10s);
        EXPECT_EQ(again.outcome, Outcome::Answered) << again.text;
        EXPECT_EQ(again.text, "answer to toggle");
    }
    {
        MainLoop loop;
        auto second = lx::SingleInstance::acquire(dir.path());
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(second->first, lx::SingleInstance::Role::Second);
        EXPECT_EQ(shows.load(), 1);
    }
    flooding = false;
    flood.join();
    for (int fd : idle)
        if (fd >= 0)
            ::close(fd);
}

TEST(InstanceSocket, LongDataDirectoryAndRuntimePathsStillWork)
{
    test::TempDir dir;
    struct Case {
        char const* name;
        bool runtime;
    } const cases[] = {{"no runtime folder: the socket is in the data directory", false}, {"a long runtime folder", true}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = long_folder(dir / (std::string("data-") + (c.runtime ? "r" : "d")), 220);
        std::optional<std::string> runtime;
        if (c.runtime) {
            auto folder = long_folder(dir / "run", 200);
            ::chmod(folder.c_str(), 0700);
            runtime = folder.string();
        }
        ScopedEnv env("XDG_RUNTIME_DIR", runtime);
        auto first = lx::SingleInstance::acquire(data);
        ASSERT_TRUE(first) << first.error();
        ASSERT_EQ(first->first, lx::SingleInstance::Role::First);
        auto const socket = first->second->socket_path();
        EXPECT_GT(socket.string().size(), sizeof(sockaddr_un::sun_path));
        EXPECT_TRUE(S_ISSOCK(mode_of(socket))) << socket;
        EXPECT_EQ(socket.parent_path(), c.runtime ? std::filesystem::path(*runtime) / "com.nolvik.sayo" : data);
        first->second->listen([] {}, echo);
        auto status = lx::ask_instance(data, "status\n", 10s);
        EXPECT_EQ(status.outcome, Outcome::Answered) << status.text;
        EXPECT_EQ(status.text, "answer to status");
        {
            MainLoop loop;
            auto second = lx::SingleInstance::acquire(data);
            ASSERT_TRUE(second) << second.error();
            EXPECT_EQ(second->first, lx::SingleInstance::Role::Second);
        }
        // No abstract name anywhere.
        EXPECT_EQ(unix_sockets().find("@com.nolvik.sayo"), std::string::npos);
        first->second->release();
        EXPECT_FALSE(std::filesystem::exists(socket));
    }
}

TEST(InstanceSocket, TheSocketIsInAFolderOnlyThisUserCanEnterAndNoOtherUserCanReachOrTakeIt)
{
    test::TempDir dir;
    // Everything on the way is open to others but the instance's own folder and socket.
    ::chmod(dir.path().c_str(), 0755);
    auto run = dir / "run";
    auto data = dir / "data";
    std::filesystem::create_directories(run / "com.nolvik.sayo");
    std::filesystem::create_directories(data);
    ::chmod(run.c_str(), 0755);
    ::chmod((run / "com.nolvik.sayo").c_str(), 0755);
    ::chmod(data.c_str(), 0755);
    ScopedEnv env("XDG_RUNTIME_DIR", run.string());

    auto first = lx::SingleInstance::acquire(data);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->first, lx::SingleInstance::Role::First);
    auto const socket = first->second->socket_path();
    EXPECT_EQ(socket.parent_path(), run / "com.nolvik.sayo");
    // A folder made looser beforehand is made private again.
    EXPECT_EQ(mode_of(run / "com.nolvik.sayo") & 0777, 0700u);
    EXPECT_EQ(mode_of(socket) & 077, 0u);
    EXPECT_NE(unix_sockets().find(socket.string()), std::string::npos);
    EXPECT_EQ(unix_sockets().find("@com.nolvik.sayo"), std::string::npos);
    first->second->listen([] {}, echo);

    if (::getuid() == 0) {
        // Another user (nobody) can neither connect, nor put a socket of its own in its place.
        EXPECT_EQ(as_nobody([&] { return connect_idle(socket) < 0; }), 0);
        EXPECT_EQ(as_nobody([&] { return !bind_at(run / "com.nolvik.sayo" / "other.sock"); }), 0);
        auto status_line = lx::ask_instance(data, "status\n", 10s);
        EXPECT_EQ(status_line.outcome, Outcome::Answered) << status_line.text;

        // A folder of the same name that belongs to someone else is not used; the socket goes to
        // the data directory, which others may enter here, but not connect to.
        first->second->release();
        ASSERT_EQ(::chown((run / "com.nolvik.sayo").c_str(), 65534, 65534), 0);
        auto elsewhere = lx::SingleInstance::acquire(data);
        ASSERT_TRUE(elsewhere) << elsewhere.error();
        ASSERT_EQ(elsewhere->second->socket_path(), data / "instance.sock");
        EXPECT_EQ(mode_of(data / "instance.sock") & 077, 0u);
        elsewhere->second->listen([] {}, echo);
        EXPECT_EQ(as_nobody([&] { return connect_idle(data / "instance.sock") < 0; }), 0);
        auto fallback = lx::ask_instance(data, "status\n", 10s);
        EXPECT_EQ(fallback.outcome, Outcome::Answered) << fallback.text;
    } else {
        GTEST_LOG_(INFO) << "not root: the other user's side is left out";
    }
}

TEST(InstanceSocket, NoInstanceIsNotRunningAndAHeldLockWithoutAListenerIsNoAnswer)
{
    test::TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    // No data directory at all: not running, and nothing is created.
    auto missing = lx::ask_instance(dir / "none", "status\n", 2s);
    EXPECT_EQ(missing.outcome, Outcome::NotRunning);
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));

    // A lock file nobody holds, and a socket a crashed instance left behind.
    {
        std::ofstream(dir / "instance.lock") << "";
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, (dir / "instance.sock").c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    auto stale = lx::ask_instance(dir.path(), "status\n", 2s);
    EXPECT_EQ(stale.outcome, Outcome::NotRunning);

    // The lock held (an instance that could not listen): running, but it cannot be told anything.
    int lock = ::open((dir / "instance.lock").c_str(), O_RDWR);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    auto held = lx::ask_instance(dir.path(), "status\n", 1s);
    EXPECT_EQ(held.outcome, Outcome::NoAnswer);
    EXPECT_NE(held.text.find("does not listen"), std::string::npos) << held.text;
    ::close(lock);
}

namespace {

std::vector<std::string> threads_of_this_process()
{
    std::vector<std::string> ids;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.push_back(entry.path().filename().string());
    std::ranges::sort(ids);
    return ids;
}

// Clock ticks a thread has run, user and system, from its stat file kept open (no descriptor is
// needed to read it again).
long ticks_run(int stat_fd)
{
    char text[1024] {};
    auto n = ::pread(stat_fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return -1;
    // Past the name in parentheses: state is field 3, utime 14 and stime 15.
    std::string_view rest(text, std::size_t(n));
    rest.remove_prefix(rest.rfind(')') + 2);
    std::vector<long> fields;
    std::size_t at = 0;
    for (int field = 3; field <= 15; ++field) {
        auto end = rest.find(' ', at);
        if (field >= 14)
            fields.push_back(std::stol(std::string(rest.substr(at, end - at))));
        at = end + 1;
    }
    return fields[0] + fields[1];
}

}

// A process out of descriptors cannot take a waiting client; the socket stays readable all that
// time, and its thread must wait instead of trying again in a loop. The client is answered once
// descriptors are free.
TEST(InstanceSocket, OutOfDescriptorsTheSocketsThreadWaitsAndAnswersOnceItCan)
{
    test::TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    auto first = lx::SingleInstance::acquire(dir.path());
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->first, lx::SingleInstance::Role::First);
    auto const before = threads_of_this_process();
    first->second->listen([] {}, echo);
    auto const after = threads_of_this_process();
    std::vector<std::string> started;
    std::ranges::set_difference(after, before, std::back_inserter(started));
    ASSERT_EQ(started.size(), 1u) << "the socket's thread";
    int const stat_fd = ::open(("/proc/self/task/" + started[0] + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(stat_fd, 0);

    auto const path = first->second->socket_path().string();
    ASSERT_LT(path.size(), sizeof(sockaddr_un::sun_path));
    int const client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);

    rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit), 0);
    rlimit low = old_limit;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.push_back(fd);

    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    bool const connected = ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    auto const start = ticks_run(stat_fd);
    std::this_thread::sleep_for(1s);
    auto const spent = ticks_run(stat_fd) - start;

    for (int fd : fillers)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old_limit);
    ASSERT_TRUE(connected);
    // A thread that tries again at once runs the whole second (about 100 ticks).
    EXPECT_LT(spent, 20) << "the socket's thread spun while it could not accept";

    std::string_view const request = "status\n";
    ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    timeval limit {10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    char buffer[256];
    while (answer.find('\n') == std::string::npos) {
        auto n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, std::size_t(n));
    }
    EXPECT_EQ(answer, "answer to status\n");
    ::close(client);
    ::close(stat_fd);
}
