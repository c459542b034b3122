// The Linux shell's parts that need no window: the bundled UI, the single-instance socket and
// the XDG autostart entry, the browser launch.
#include "app/login_item.hpp"
#include "core/data_dir.hpp"
#include "app/page_crash_budget.hpp"
#include "platform/linux/single_instance.hpp"
#include "platform/linux/ui_assets.hpp"
#include "platform/linux/url_opener.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "support/temp_dir.hpp"

#include <atomic>
#include <fstream>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace sayo;
namespace lx = sayo::platform::linux_x11;

namespace {

// Copies by the stored size rather than up to a terminator, so a body with zero bytes in it comes
// back whole. The asset keeps its reference; the caller still has to drop it.
std::string body_of(lx::UiAsset const& asset)
{
    gsize size = 0;
    auto const* data = static_cast<char const*>(g_bytes_get_data(asset.body, &size));
    return std::string(data, size);
}

// Every file of the bundle, as paths below the root.
void list_bundle(std::string const& dir, std::vector<std::string>& out)
{
    // `dir` must begin and end with a slash. GResource returns a subdirectory's name with a
    // trailing slash, so "/" and "assets/" join into "/assets/", which is ready for the next call.
    // An unknown directory gives null, which the loop below takes as empty.
    char** children = g_resources_enumerate_children(("/com/nolvik/sayo/ui" + dir).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    for (char** c = children; c && *c; ++c) {
        std::string name = *c;
        if (name.ends_with('/'))
            list_bundle(dir + name, out);
        else
            out.push_back(dir + name);
    }
    g_strfreev(children);
}

// Sets an environment variable for one scope and puts the earlier state back. Two of them on the
// same name may be nested: they end in reverse order, so the inner one restores the value the
// outer one had set. The environment belongs to the whole process, so other threads see the change
// too.
class ScopedEnv {
public:
    ScopedEnv(char const* name, std::string const& value) : m_name(name)
    {
        // The old value is copied before `setenv`, which may invalidate the pointer `getenv`
        // returned.
        if (char const* old = std::getenv(name))
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    // A variable that was not set is removed again instead of being left empty, since programs can
    // tell the two apart.
    ~ScopedEnv() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

private:
    // Only the pointer is kept, so the name has to outlive the object; the callers pass string
    // literals.
    char const* m_name;
    std::optional<std::string> m_old;
};

}

// The rules of a page's crash budget on a clock of the test's own: ten crashes in a row are
// loaded again, the eleventh gives the page up for good (until a reset); a page that stayed up a
// whole minute has its earlier crashes forgotten.
TEST(PageCrashBudget, TenCrashesInARowReloadTheEleventhGivesUpAndAMinuteUpForgivesThem)
{
    using Budget = app::PageCrashBudget;
    enum class Step { Up, Crash, Reset };
    // One step on the test's clock, in seconds from its start. The verdict and the count are
    // compared only for a crash; Up and Reset leave them at their defaults.
    struct Event {
        Step step;
        int at_s;
        Budget::Verdict verdict {Budget::Verdict::Reload}; // for Crash
        int crashes {0};                                    // counted after the step
    };
    // Ten crashes one second apart, each after the page came up again: all reloaded.
    std::vector<Event> ten;
    // The page comes up at 0, 2, ... 18 s and crashes at 1, 3, ... 19 s. It stays up one second
    // each time, so no crash is forgotten and the count climbs from 1 to 10.
    for (int i = 0; i < 10; ++i) {
        ten.push_back({Step::Up, 2 * i});
        ten.push_back({Step::Crash, 2 * i + 1, Budget::Verdict::Reload, i + 1});
    }
    // Works on a copy, so each case gets the same ten crashes. The steps added must be later than
    // 19 s to keep the clock moving forward.
    auto then = [&](std::vector<Event> more) {
        auto all = ten;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // The minute includes its end: up at 30 and down at 90 is 60 s and the count restarts at 1,
    // while down at 89 is 59 s and makes it 11. A second Up at 80 does not move the start, or 90
    // would be only 10 s later. Once given up, even 100 s of uptime (200 to 300) changes nothing,
    // and the count stays at 11.
    struct Case {
        char const* name;
        std::vector<Event> events;
    } const cases[] = {
        {"the eleventh in a row gives up, and it stays given up",
            then({{Step::Up, 30}, {Step::Crash, 31, Budget::Verdict::GiveUp, 11}, {Step::Up, 200}, {Step::Crash, 300, Budget::Verdict::GiveUp, 11}})},
        {"up for a minute forgets the earlier ones", then({{Step::Up, 30}, {Step::Crash, 90, Budget::Verdict::Reload, 1}})},
        {"up for 59 s is not long enough", then({{Step::Up, 30}, {Step::Crash, 89, Budget::Verdict::GiveUp, 11}})},
        {"only the first message of a page starts its minute",
            then({{Step::Up, 30}, {Step::Up, 80}, {Step::Crash, 90, Budget::Verdict::Reload, 1}})},
        {"crashes while the page never came up all count",
            {{Step::Crash, 0, Budget::Verdict::Reload, 1}, {Step::Crash, 100, Budget::Verdict::Reload, 2}, {Step::Crash, 200, Budget::Verdict::Reload, 3}}},
        {"a reset after giving up starts afresh",
            then({{Step::Crash, 30, Budget::Verdict::GiveUp, 11}, {Step::Reset, 31}, {Step::Crash, 32, Budget::Verdict::Reload, 1}})},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Budget budget;
        // The budget takes the time as an argument, so minutes pass here without any sleeping.
        auto const start = Budget::Clock::time_point {};
        for (auto const& e : c.events) {
            auto now = start + std::chrono::seconds(e.at_s);
            SCOPED_TRACE(e.at_s);
            switch (e.step) {
            case Step::Up:
                budget.page_up(now);
                continue;
            case Step::Reset:
                budget.reset();
                EXPECT_EQ(budget.crashes(), 0);
                EXPECT_FALSE(budget.given_up());
                continue;
            case Step::Crash:
                EXPECT_EQ(budget.crashed(now), e.verdict);
                EXPECT_EQ(budget.crashes(), e.crashes);
                EXPECT_EQ(budget.given_up(), e.verdict == Budget::Verdict::GiveUp);
                continue;
            }
        }
    }
}

TEST(UiBundle, ServesEveryBuiltFileWithItsTypeTheIndexAtTheRootAndA404ForTheRest)
{
    auto index = lx::find_ui_asset("sayo://app/index.html");
    ASSERT_EQ(index.status, 200u);
    EXPECT_EQ(index.mime_type, "text/html; charset=utf-8");
    EXPECT_NE(body_of(index).find("<div id=\"root\"></div>"), std::string::npos);
    // The query and the fragment play no part in finding the file, and the bare root gives the
    // same bytes as the index.
    auto root = lx::find_ui_asset("sayo://app/?x=1#capsule");
    EXPECT_EQ(root.status, 200u);
    EXPECT_EQ(body_of(root), body_of(index));

    std::vector<std::string> files;
    list_bundle("/", files);
    // Without this, a listing that failed or came back empty would let the loop below pass without
    // checking a single file.
    ASSERT_GE(files.size(), 3u);
    for (auto const& file : files) {
        SCOPED_TRACE(file);
        // The listed paths begin with a slash, so none is added after the host.
        auto asset = lx::find_ui_asset("sayo://app" + file);
        EXPECT_EQ(asset.status, 200u);
        // This is the type given to paths without a known extension, so a new kind of file in the
        // bundle fails here until its type is added.
        EXPECT_NE(asset.mime_type, "application/octet-stream");
        g_bytes_unref(asset.body);
    }

    // A file that does not exist, a path climbing out of the bundle, another host and text that is
    // no address all end in the same 404. The body of such an answer is released like any other.
    for (auto const* missing : {"sayo://app/missing.js", "sayo://app/assets/../../etc/passwd", "sayo://other/index.html", "not a url"}) {
        SCOPED_TRACE(missing);
        auto asset = lx::find_ui_asset(missing);
        EXPECT_EQ(asset.status, 404u);
        g_bytes_unref(asset.body);
    }
    g_bytes_unref(index.body);
    g_bytes_unref(root.body);
}

// The extension is matched whatever its case (".CSS"), and only in the last path component: the
// dot in "/dir.js/file" belongs to a directory, so that file counts as having none.
TEST(UiBundle, MimeTypesByExtension)
{
    struct Case {
        char const* path;
        char const* type;
    } const cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-X.js", "text/javascript; charset=utf-8"},
        {"/assets/index-X.CSS", "text/css; charset=utf-8"},
        {"/icon.svg", "image/svg+xml"},
        {"/font.woff2", "font/woff2"},
        {"/data.json", "application/json"},
        {"/noextension", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(lx::mime_type_for(c.path), c.type) << c.path;
}

TEST(SingleInstance, ASecondLaunchReachesTheFirstAndTheNameIsFreeAgainAfterRelease)
{
    test::TempDir dir;
    auto first = lx::SingleInstance::acquire(dir.path());
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->first, lx::SingleInstance::Role::First);
    // Atomic because the callback runs on the loop's thread while the test reads the count from
    // its own.
    std::atomic<int> launches {0};
    first->second->listen([&] { ++launches; });
    std::atomic<bool> stop {false};
    // The second launch blocks in `acquire` until the first answers, and the first answers from
    // the GLib main loop. On the test's own thread the loop could not turn during that wait.
    std::thread loop([&] {
        auto* context = g_main_context_default();
        // Owning the context lets this thread dispatch its events. It is released at the end
        // because a later test iterates the same default context from another thread.
        g_main_context_acquire(context);
        // The iteration does not block, so `stop` is noticed within about 5 ms; a blocking one
        // could wait for an event that never comes.
        while (!stop)
            g_main_context_iteration(context, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(5));
        g_main_context_release(context);
    });

    auto second = lx::SingleInstance::acquire(dir.path());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->first, lx::SingleInstance::Role::Second);
    // Checked without waiting: the callback must have run by the time the second launch has its
    // answer.
    EXPECT_EQ(launches.load(), 1);

    // The loop is ended before the next launch, so nobody could answer it. It can become First
    // only because the release gave the name up.
    first->second->release();
    stop = true;
    loop.join();
    auto again = lx::SingleInstance::acquire(dir.path());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->first, lx::SingleInstance::Role::First);
}

TEST(SingleInstance, AnInstanceStillStartingUpIsNotJoinedByASecondFullOne)
{
    test::TempDir dir;
    // `listen` is not called and no loop runs, which is the state of an instance between taking
    // the name and being ready.
    auto first = lx::SingleInstance::acquire(dir.path());
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->first, lx::SingleInstance::Role::First);
    // It does not answer yet (its loop is not running): the next launch must still not become
    // a second first instance, nor take the first one's socket away.
    auto second = lx::SingleInstance::acquire(dir.path());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->first, lx::SingleInstance::Role::SecondUnanswered);
    EXPECT_TRUE(std::filesystem::exists(dir / "instance.sock"));
}

TEST(SingleInstance, AHungInstanceHoldsUpNoLaunchAndTheirRequestsAreNotReplayedWhenItWakes)
{
    test::TempDir dir;
    auto first = lx::SingleInstance::acquire(dir.path());
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->first, lx::SingleInstance::Role::First);
    std::atomic<int> launches {0};
    first->second->listen([&] { ++launches; });

    // More launches than the socket queues while the first does not run its loop (hung).
    constexpr int count = 12;
    // The counters are shared and the path is copied because the threads are detached. If the
    // assertion below ends the test early, they may still be running and must not touch its local
    // variables. Joining them instead would hang the test on a stuck launch.
    auto ended = std::make_shared<std::atomic<int>>(0);
    auto unanswered = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < count; ++i) {
        std::thread([path = dir.path(), ended, unanswered] {
            auto r = lx::SingleInstance::acquire(path);
            if (r && r->first == lx::SingleInstance::Role::SecondUnanswered)
                ++*unanswered;
            // Counted last, so once `ended` reaches the full number, `unanswered` has its final
            // value too.
            ++*ended;
        }).detach();
    }
    // Each gives up after its own ten seconds; a launch stuck in connect would never end.
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (*ended < count && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(ended->load(), count) << "launches still waiting on a hung instance";
    EXPECT_EQ(unanswered->load(), count);

    // The first wakes up and reads the requests of launches that have all ended: no window pops up.
    auto* context = g_main_context_default();
    // About one second of loop time (200 turns of 5 ms), since a callback that must not come can
    // only be given time to show up.
    for (int i = 0; i < 200; ++i)
        g_main_context_iteration(context, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(launches.load(), 0);
}

TEST(SingleInstance, ALaunchWhileTheFirstIsEndingBecomesTheInstance)
{
    test::TempDir dir;
    auto first = lx::SingleInstance::acquire(dir.path());
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->first, lx::SingleInstance::Role::First);
    // The first ends while the launch waits for its answer: the queued connection is dropped
    // unanswered and the lock becomes free.
    std::thread ending([&] {
        // Gives the launch below time to connect and start waiting, and is well short of the ten
        // seconds after which it would give up.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        first->second->release();
    });
    auto launch = lx::SingleInstance::acquire(dir.path());
    // Joined before the assertions, because an assertion that returns with the thread still
    // joinable would terminate the whole test program.
    ending.join();
    ASSERT_TRUE(launch) << launch.error();
    EXPECT_EQ(launch->first, lx::SingleInstance::Role::First);
}

TEST(SingleInstance, ASocketLeftByACrashedInstanceDoesNotBlockTheNextStart)
{
    test::TempDir dir;
    // Bound and closed without unlinking: what a killed instance leaves behind.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    auto path = (dir / "instance.sock").string();
    // The address was zeroed and one byte is held back, so the path stays terminated even if it is
    // cut to fit.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    // Binding creates the socket file, and closing the descriptor does not remove it. The next
    // start therefore finds a path that nobody listens on and that a plain second bind would
    // reject as in use.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
    auto started = lx::SingleInstance::acquire(dir.path());
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->first, lx::SingleInstance::Role::First);
}

TEST(XdgAutostart, TheEntryIsWrittenReadAndRemovedAndAFailureIsReported)
{
    test::TempDir dir;
    // Set before the item is made, so that the test never touches the user's real autostart
    // directory. The "config" directory does not exist yet; enabling has to create it.
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    lx::XdgAutostart item("/opt/Sayo App/bin/sayo");
    EXPECT_EQ(item.entry_path(), dir / "config" / "autostart" / "com.nolvik.sayo.desktop");
    EXPECT_EQ(item.is_enabled(), false);
    ASSERT_TRUE(item.enable());
    EXPECT_EQ(item.is_enabled(), true);
    std::ifstream in(item.entry_path());
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(content.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(content.find("\nExec=\"/opt/Sayo App/bin/sayo\"\n"), std::string::npos) << content;
    // A hidden entry counts as deleted for the desktop, so it reads as off although the file is
    // still there. The temporary stream closes at the end of the statement, which puts the line on
    // disk before the check.
    std::ofstream(item.entry_path(), std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(item.is_enabled(), false);
    ASSERT_TRUE(item.disable());
    EXPECT_FALSE(std::filesystem::exists(item.entry_path()));
    EXPECT_TRUE(item.disable()); // already gone

    // A configuration "directory" that is a file cannot take the entry.
    std::ofstream(dir / "blocked") << "x";
    // Nothing can be created below a regular file, even by root, so this fails where a directory
    // without write permission might not.
    ScopedEnv blocked("XDG_CONFIG_HOME", (dir / "blocked").string());
    lx::XdgAutostart failing("/usr/bin/sayo");
    auto r = failing.enable();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("cannot create"), std::string::npos) << r.error();
}

TEST(XdgAutostart, ExecValuesAreQuotedAndEscaped)
{
    EXPECT_EQ(lx::desktop_exec_value("/usr/bin/sayo"), "\"/usr/bin/sayo\"");
    // Two layers of escaping: quoting puts a backslash before the dollar sign, the backtick and
    // the quote, then the entry's string format doubles each backslash. So `$` becomes `\\$`.
    EXPECT_EQ(lx::desktop_exec_value("/a b/$x`\"y"), R"("/a b/\\$x\\`\\"y")");
    // A single backslash goes through both layers: quoting makes it two, the string format makes
    // it four.
    EXPECT_EQ(lx::desktop_exec_value("/a\\b"), R"("/a\\\\b")");
    // A per cent sign would start a field code.
    EXPECT_EQ(lx::desktop_exec_value("/opt/Sayo 100%25/sayo"), "\"/opt/Sayo 100%%25/sayo\"");
}

TEST(XdgAutostart, AnEntryOfAnotherCopyIsRewrittenAndAPathWithAControlCharacterIsRefused)
{
    test::TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    lx::XdgAutostart old_copy("/tmp/removed/sayo");
    ASSERT_TRUE(old_copy.enable());
    lx::XdgAutostart item("/usr/bin/sayo");
    // Both items share one entry file, which still starts the other path, so this item sees it as
    // out of date.
    EXPECT_TRUE(item.needs_rewrite());
    app::reconcile_login_item(item, true);
    EXPECT_FALSE(item.needs_rewrite());
    std::ifstream in(item.entry_path());
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(content.find("\nExec=\"/usr/bin/sayo\"\n"), std::string::npos) << content;

    // Written as it is, the line break would end the Exec line and turn the rest of the path into
    // a key of its own, here one that switches the entry off.
    lx::XdgAutostart odd("/opt/sayo\nHidden=true/sayo");
    auto refused = odd.enable();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("control character"), std::string::npos) << refused.error();
}

// Sayo keeps what it creates private (umask 077); a browser it starts because none was running
// would save every download that way too. The xdg-open here reports the mask it was started with.
TEST(BrowserLaunch, TheBrowserGetsTheMaskTheUserStartedSayoWith)
{
    test::TempDir dir;
    auto const bin = dir / "bin";
    std::filesystem::create_directories(bin);
    auto const report = dir / "mask";
    {
        // The inner scope closes the script before it is run; Linux refuses to execute a file that
        // is still open for writing.
        std::ofstream script(bin / "xdg-open");
        // The mask is written under another name and then moved into place, so the polling below
        // finds either no report or a complete one.
        script << "#!/bin/sh\numask > '" << report.string() << ".part' && mv '" << report.string() << ".part' '" << report.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    std::string const old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The test's directory comes first so that its xdg-open is the one found; the old path stays
    // behind it because the script needs `mv`.
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    // Stands for the mask the user's session had. It must be set before the next call, which
    // replaces it with the private one and has to remember it for the browser.
    auto const old_mask = ::umask(027);

    keep_created_files_private();
    // A mask can only be read by setting one. Setting the expected value leaves things as they
    // were when the check holds.
    auto const now = ::umask(077);
    EXPECT_EQ(now, mode_t(077)) << "Sayo's own files are private";
    auto opened = lx::open_in_browser("https://example.com/");
    EXPECT_TRUE(opened) << (opened ? "" : opened.error());
    std::string reported;
    // The script runs as a process of its own, so its report is awaited for up to ten seconds.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10); std::chrono::steady_clock::now() < until;) {
        if (std::ifstream in(report); in && std::getline(in, reported))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The path and the mask belong to the whole process and would carry over into later tests. The
    // checks since they were changed are all EXPECT, which do not return early, so this point is
    // reached even when one fails.
    setenv("PATH", old_path.c_str(), 1);
    ::umask(old_mask);
    EXPECT_EQ(reported, "0027");
}
