/*
 * Builds a private desktop for tests: a D-Bus session bus, then a headless sway on top of it, both
 * run as an unprivileged user in a temporary folder. The environment map is the shared state: the
 * constructor fills it step by step, first with the bus address and then with sway's sockets, and
 * swaymsg, the text windows and in-process clients all draw on it. XWayland's display joins the
 * map on first request. Processes start asynchronously, so readiness is found by polling files,
 * sockets and the focused window against a deadline.
 */
#include "wayland/sway_session.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace sayo::test {

namespace {

using namespace std::chrono_literals;

constexpr char const* test_user = "sayo-wayland-test";

// Polls every 25 ms and asks once more after the deadline, so a condition that came true during
// the last sleep still counts. With a zero deadline it still checks once.
template<typename F>
bool wait_until(F done, std::chrono::milliseconds deadline)
{
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(25ms);
    }
    return done();
}

std::string read_file(std::filesystem::path const& path)
{
    // A file that does not exist or cannot be opened reads as an empty string, which the polling
    // callers treat as "not yet".
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The user the session runs as: this process's own, or (under root, which sway refuses) the
// test user, created when missing.
std::optional<std::pair<uid_t, gid_t>> session_user(std::string* why)
{
    if (geteuid() != 0)
        return std::pair {geteuid(), getegid()};
    if (auto* pw = getpwnam(test_user))
        return std::pair {pw->pw_uid, pw->pw_gid};
    ProcessResult added;
    try {
        added = run_process({"/usr/sbin/useradd", "--system", "--user-group", "--no-create-home", "--shell", "/usr/sbin/nologin", test_user}, {}, 30s);
    } catch (std::exception const& e) {
        // When useradd cannot be run at all, the message goes where its error output would be, so
        // the report below covers both cases.
        added.err = e.what();
    }
    // Another test process may have created it meanwhile: what counts is that it exists now.
    if (auto* pw = getpwnam(test_user))
        return std::pair {pw->pw_uid, pw->pw_gid};
    if (why != nullptr)
        *why = "cannot create the user " + std::string(test_user) + " for sway (which refuses root): useradd exited "
            + std::to_string(added.exit_code) + ": " + added.err;
    return std::nullopt;
}

// The focused node of a GET_TREE reply, or null.
nlohmann::json const* focused_node(nlohmann::json const& node)
{
    // Also catches the discarded value that a failed parse yields.
    if (!node.is_object())
        return nullptr;
    if (node.value("focused", false))
        return &node;
    // Searches depth first and returns the first focused node; sway lists floating windows apart
    // from the tiled ones, so both arrays are walked.
    for (auto const* key : {"nodes", "floating_nodes"})
        if (node.contains(key) && node[key].is_array())
            for (auto const& child : node[key])
                if (auto const* f = focused_node(child))
                    return f;
    return nullptr;
}

std::string lower(std::string s)
{
    // Taking unsigned char matters: std::tolower is undefined for negative values, which a plain
    // char can hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}

std::optional<std::string> SwaySession::unavailable()
{
    for (auto const* program : {"/usr/bin/sway", "/usr/bin/swaymsg", "/usr/bin/Xwayland", "/usr/bin/dbus-daemon"})
        if (access(program, X_OK) != 0)
            return std::string(program) + " is not installed (scripts/bootstrap installs it)";
    std::string why;
    // Under root this has a side effect: it creates the test user if there is none yet.
    if (!session_user(&why))
        return why;
    return std::nullopt;
}

SwaySession::SwaySession()
{
    std::string why;
    auto user = session_user(&why);
    if (!user)
        throw std::runtime_error(why);
    m_uid = user->first;
    m_gid = user->second;

    auto const run = dir() / "run";
    std::filesystem::create_directories(run);
    std::filesystem::create_directories(dir() / "config");
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    // Under root the folders were just made by root, and the session's user could not write its
    // sockets there. For any other user this hands them to their present owner.
    for (auto const& path : {dir(), run, dir() / "config"})
        if (chown(path.c_str(), m_uid, m_gid) != 0)
            throw std::runtime_error("cannot hand " + path.string() + " to the session's user");
    {
        std::ofstream config(dir() / "sway.conf");
        config << "output HEADLESS-1 resolution 1280x720\n"
                  "xwayland enable\n"
                  "default_border none\n"
                  "focus_on_window_activation focus\n";
    }

    // Nothing of the developer's own desktop leaks in.
    m_env = {
        {"HOME", dir().string()},
        {"XDG_CONFIG_HOME", (dir() / "config").string()},
        {"XDG_CACHE_HOME", (dir() / "config").string()},
        {"XDG_RUNTIME_DIR", run.string()},
        {"XDG_SESSION_TYPE", "wayland"},
        {"XDG_CURRENT_DESKTOP", "sway"},
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""},
        {"SWAYSOCK", ""},
        {"GDK_BACKEND", ""},
        {"NO_AT_BRIDGE", "1"},
        {"GSETTINGS_BACKEND", "memory"},
    };
    // The bus comes first because sway and its clients need its address in their environment. The
    // daemon prints that address as a line on stdout, and an empty line is taken as a failed
    // start.
    m_bus.emplace(as_user({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}), m_env);
    auto bus = m_bus->read_line();
    if (bus.empty())
        throw std::runtime_error("dbus-daemon printed no address");
    m_env["DBUS_SESSION_BUS_ADDRESS"] = bus;

    // A copy, so that the settings meant for the compositor do not reach the clients, which get
    // m_env.
    auto sway_env = m_env;
    sway_env["XDG_SESSION_TYPE"] = "";
    // The headless backend needs no screen and pixman renders in software, so no GPU is needed.
    // One output is created, the HEADLESS-1 that the config file sizes.
    sway_env["WLR_BACKENDS"] = "headless";
    sway_env["WLR_RENDERER"] = "pixman";
    sway_env["WLR_LIBINPUT_NO_DEVICES"] = "1";
    sway_env["WLR_HEADLESS_OUTPUTS"] = "1";
    m_sway.emplace(as_user({"/usr/bin/sway", "--config", (dir() / "sway.conf").string()}), sway_env);

    std::string wayland, ipc;
    bool ready = wait_until([&] {
        // Ends the wait at once when sway has died, instead of using up the 20 seconds; the check
        // after the wait tells this from a real success.
        if (!m_sway->running())
            return true;
        for (auto const& entry : std::filesystem::directory_iterator(run)) {
            auto name = entry.path().filename().string();
            // The socket has a lock file beside it: "wayland-1" is taken, "wayland-1.lock" is not.
            if (name.starts_with("wayland-") && !name.ends_with(".lock"))
                wayland = name;
            else if (name.starts_with("sway-ipc.") && name.ends_with(".sock"))
                ipc = entry.path().string();
        }
        if (wayland.empty() || ipc.empty())
            return false;
        // Both are set before the probe because swaymsg() reads SWAYSOCK from m_env.
        // WAYLAND_DISPLAY is a name relative to XDG_RUNTIME_DIR, while SWAYSOCK is a full path. A
        // socket file can exist before sway answers on it, hence the get_version request.
        m_env["WAYLAND_DISPLAY"] = wayland;
        m_env["SWAYSOCK"] = ipc;
        return swaymsg({"-t", "get_version"}).exit_code == 0;
    }, 20s);
    if (!ready || !m_sway->running())
        throw std::runtime_error(std::string("sway did not start (") + (m_sway->running() ? "no answer on its socket" : "it ended") + ")");
}

SwaySession::~SwaySession()
{
    // sway goes before the bus it is connected to.
    m_sway.reset();
    m_bus.reset();
}

std::vector<std::string> SwaySession::as_user(std::vector<std::string> argv) const
{
    if (geteuid() != 0)
        return argv;
    // Root's supplementary groups are dropped along with its ids, and "--" keeps setpriv from
    // reading the program's own options.
    std::vector<std::string> out {"/usr/bin/setpriv", "--reuid=" + std::to_string(m_uid), "--regid=" + std::to_string(m_gid), "--clear-groups", "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

std::string const& SwaySession::xwayland_display()
{
    if (!m_xwayland.empty())
        return m_xwayland;
    // sway hands its clients the display of its XWayland, which starts on the first X client.
    auto const file = dir() / "display";
    // The command reaches sway with $DISPLAY unexpanded, so the shell that sway starts fills in
    // its own value, not this process's.
    auto r = swaymsg({"exec", "printf %s \"$DISPLAY\" > " + file.string()});
    if (r.exit_code != 0)
        throw std::runtime_error("swaymsg exec failed: " + r.out + r.err);
    // The redirection creates the file before printf writes to it, so the wait is for content
    // rather than for existence.
    if (!wait_until([&] { return !read_file(file).empty(); }, 10s))
        throw std::runtime_error("sway gave its clients no DISPLAY (is XWayland enabled?)");
    m_xwayland = read_file(file);
    // Later copies of environment() carry the display; copies taken before this call do not.
    m_env["DISPLAY"] = m_xwayland;
    return m_xwayland;
}

ProcessResult SwaySession::swaymsg(std::vector<std::string> args) const
{
    std::vector<std::string> argv {"/usr/bin/swaymsg", "--socket", m_env.at("SWAYSOCK")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, m_env, 10s);
}

std::string SwaySession::focused_app() const
{
    auto r = swaymsg({"-t", "get_tree", "--raw"});
    if (r.exit_code != 0)
        return {};
    // Parsing without exceptions: malformed output gives a discarded value, in which no focused
    // node is found, so the result is an empty name.
    auto tree = nlohmann::json::parse(r.out, nullptr, false);
    auto const* node = focused_node(tree);
    if (node == nullptr)
        return {};
    // Native Wayland windows carry an app_id; for X11 windows it is not a string, and the class
    // from window_properties is used.
    if (node->contains("app_id") && (*node)["app_id"].is_string())
        return (*node)["app_id"].get<std::string>();
    if (node->contains("window_properties") && (*node)["window_properties"].contains("class"))
        return (*node)["window_properties"]["class"].get<std::string>();
    return {};
}

bool SwaySession::wait_for_focus(std::string const& app, std::chrono::milliseconds deadline) const
{
    // Case is ignored because GTK capitalises the first letter of an X11 class: "Sayo_text_window"
    // has to match "sayo_text_window".
    return wait_until([&] { return lower(focused_app()) == lower(app); }, deadline);
}

void SwaySession::enter() const
{
    // An empty value in the map means "unset", since some programs treat an empty variable
    // differently from a missing one. This changes the whole process and nothing here restores it,
    // so call it before starting threads that read the environment.
    for (auto const& [k, v] : m_env) {
        if (v.empty())
            unsetenv(k.c_str());
        else
            setenv(k.c_str(), v.c_str(), 1);
    }
}

SessionTextWindow::SessionTextWindow(SwaySession& session, Backend backend, std::string title)
{
    // Counts across all sessions of the process, so two windows in one session never share an
    // output file: window-1.txt, window-2.txt and so on.
    static int count = 0;
    m_out = session.dir() / ("window-" + std::to_string(++count) + ".txt");
    auto env = session.environment();
    if (backend == Backend::X11) {
        // The copy above may predate the start of XWayland, so the display is put into it here as
        // well.
        env["DISPLAY"] = session.xwayland_display();
        env["GDK_BACKEND"] = "x11";
    } else {
        env["GDK_BACKEND"] = "wayland";
    }
    m_process.emplace(session.as_user({SAYO_TEXT_WINDOW, "--out", m_out.string(), "--title", title}), env);
    // A window is ready for keys once sway has given it the focus; it hears of that only when
    // some keyboard exists, so its own "ready" may never come.
    if (!session.wait_for_focus("sayo_text_window") || !wait_until([&] { return std::filesystem::exists(m_out); }, 10s))
        throw std::runtime_error("the text window did not get the focus (focused: \"" + session.focused_app() + "\")");
}

std::string SessionTextWindow::text() const
{
    return read_file(m_out);
}

std::string SessionTextWindow::wait_for_text(std::string const& expected, std::chrono::seconds deadline) const
{
    std::string seen;
    // The result of the wait is dropped on purpose: on a timeout the caller gets the last text
    // seen and can show it in its own comparison.
    wait_until([&] {
        seen = text();
        return seen == expected;
    }, deadline);
    return seen;
}

std::optional<std::chrono::system_clock::time_point> SessionTextWindow::last_first_change() const
{
    // The file holds microseconds since the epoch, so 1500000 means 1.5 seconds after it. A
    // missing file or one without a number gives nullopt.
    std::ifstream in(m_out.string() + ".changed");
    long long micros = 0;
    if (!(in >> micros))
        return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
}

}
