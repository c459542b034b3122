/*
 * Starts the desktop application as a child process on a test X display and observes it from
 * outside, through command-line X tools, its log file and /proc. Window queries run a tool with
 * the display's environment and parse the text it prints; the close request talks to the X server
 * directly. The child stays unreaped until SayoApp drops its process object, so its state and wait
 * status can still be read after it ends. Waiting is polling with eventually, and invoke reaches
 * the same data directory when it is given the session's env().
 */
#include "app/app_session.hpp"

#include "support/process.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <xcb/xcb.h>

namespace sayo::test {

namespace {

using namespace std::chrono_literals;

// Reads the integer after the first occurrence of `label`. In "Width: 900" the rest after "Width:"
// is " 900"; stoi skips the space and stops at the end of the digits. A missing label gives
// nullopt, but a label followed by no number makes stoi throw.
std::optional<int> field(std::string const& text, std::string const& label)
{
    auto at = text.find(label);
    if (at == std::string::npos)
        return std::nullopt;
    return std::stoi(text.substr(at + label.size()));
}

std::optional<WindowInfo> parse_xwininfo(std::string const& out)
{
    auto x = field(out, "Absolute upper-left X:");
    auto y = field(out, "Absolute upper-left Y:");
    auto w = field(out, "Width:");
    auto h = field(out, "Height:");
    if (!x || !y || !w || !h)
        return std::nullopt;
    return WindowInfo {out.find("Map State: IsViewable") != std::string::npos, *x, *y, *w, *h};
}

}

std::filesystem::path sayo_binary()
{
    return SAYO_BINARY;
}

// Gives standard output alone. The exit code is dropped, so callers notice a failed tool only by
// not finding the text they look for.
std::string XTools::run(std::vector<std::string> argv) const
{
    return run_process(argv, m_env, 20s).out;
}

std::optional<unsigned long> XTools::find_window(std::string const& title) const
{
    // xdotool takes a regular expression; the titles hold no special characters but anchor them.
    auto out = run({"/usr/bin/xdotool", "search", "--name", "^" + title + "$"});
    std::istringstream lines(out);
    std::string line;
    std::optional<unsigned long> found;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        // GTK gives a toplevel one X window; the title lives there. The tray's fallback icon
        // carries the same title but is embedded in a panel: not a window of its own.
        auto id = std::stoul(line);
        // xprop prints " = " between a property and its value and leaves it out when the property
        // is not set, so this tests for presence, whatever the value.
        if (property(id, "_XEMBED_INFO").find(" = ") != std::string::npos)
            continue;
        // The quotes are part of what xprop prints around a text, so they make this a match of the
        // whole name: "Sayo" does not match "Sayo Help". When several windows pass, the last one
        // listed wins.
        if (property(id, "WM_NAME").find('"' + title + '"') != std::string::npos || property(id, "_NET_WM_NAME").find('"' + title + '"') != std::string::npos)
            found = id;
    }
    return found;
}

int XTools::popup_menus() const
{
    int menus = 0;
    auto tree = run({"/usr/bin/xwininfo", "-root", "-children"});
    // Matches the indented child lines that start with a hexadecimal id; the heading lines of the
    // listing have none there and are skipped.
    std::regex child(R"(^\s+(0x[0-9a-f]+) )");
    std::istringstream lines(tree);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (!std::regex_search(line, m, child))
            continue;
        auto id = std::stoul(m[1], nullptr, 16);
        if (property(id, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_POPUP_MENU") == std::string::npos)
            continue;
        if (auto i = info(id); i && i->mapped)
            ++menus;
    }
    return menus;
}

void XTools::xdotool(std::vector<std::string> args) const
{
    args.insert(args.begin(), "/usr/bin/xdotool");
    run(std::move(args));
}

std::optional<WindowInfo> XTools::info(unsigned long window) const
{
    return parse_xwininfo(run({"/usr/bin/xwininfo", "-id", std::to_string(window)}));
}

std::optional<WindowInfo> XTools::frame_info(unsigned long window) const
{
    // The frame is the child of the root window that contains `window`.
    auto tree = run({"/usr/bin/xwininfo", "-id", std::to_string(window), "-tree"});
    std::smatch m;
    std::regex parent(R"(Parent window id: (0x[0-9a-f]+))");
    if (std::regex_search(tree, m, parent)) {
        auto root_tree = run({"/usr/bin/xwininfo", "-root"});
        auto root_id = std::regex_search(root_tree, m, std::regex(R"(Window id: (0x[0-9a-f]+))")) ? std::stoul(m[1], nullptr, 16) : 0ul;
        // The search for the root's id overwrote `m`, so the parent is matched again before its id
        // is read. A parent equal to the root means there is no frame, and the window itself is
        // measured.
        std::regex_search(tree, m, parent);
        auto p = std::stoul(m[1], nullptr, 16);
        if (p != root_id)
            return info(p);
    }
    return info(window);
}

std::string XTools::property(unsigned long window, std::string const& atom) const
{
    return run({"/usr/bin/xprop", "-id", std::to_string(window), atom});
}

std::optional<unsigned long> XTools::active_window() const
{
    auto out = run({"/usr/bin/xprop", "-root", "_NET_ACTIVE_WINDOW"});
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(window id # (0x[0-9a-f]+))")))
        return std::nullopt;
    return std::stoul(m[1], nullptr, 16);
}

bool XTools::request_close(unsigned long window, std::chrono::seconds deadline) const
{
    if (!eventually([&] {
            auto i = info(window);
            return i && i->mapped;
        }, deadline))
        return false;
    auto* c = xcb_connect(m_env.at("DISPLAY").c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        throw std::runtime_error("cannot connect to the test display");
    }
    auto atom = [&](char const* name) {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        xcb_atom_t a = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return a;
    };
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = atom("_NET_CLOSE_WINDOW");
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 2; // from a pager or similar tool
    // Checked, so that this waits for the server's answer: a connection closed right after a
    // request it has not read yet is hung up on with the request unread, and under load the
    // close was lost that way.
    auto cookie = xcb_send_event_checked(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<char const*>(&event));
    auto* error = xcb_request_check(c, cookie);
    // xcb_request_check also returns null when the connection broke, so the connection is tested
    // too before the request counts as delivered.
    bool const sent = error == nullptr && !xcb_connection_has_error(c);
    std::free(error);
    xcb_disconnect(c);
    return sent;
}

// The size is set before the position, and --sync makes xdotool wait for each change to take
// effect before the next step.
void XTools::move_resize(unsigned long window, int x, int y, int width, int height) const
{
    run({"/usr/bin/xdotool", "windowsize", "--sync", std::to_string(window), std::to_string(width), std::to_string(height)});
    run({"/usr/bin/xdotool", "windowmove", "--sync", std::to_string(window), std::to_string(x), std::to_string(y)});
}

bool XTools::screenshot(std::filesystem::path const& png, std::optional<unsigned long> window) const
{
    std::filesystem::create_directories(png.parent_path());
    std::vector<std::string> argv {"/usr/bin/import", "-window", window ? std::to_string(*window) : std::string("root"), png.string()};
    return run_process(argv, m_env, 30s).exit_code == 0;
}

// m_log is built from m_dir, which therefore has to stay declared before it. The caller's
// variables are applied last and can override the data directory and log level set here.
SayoApp::SayoApp(XDisplay const& display, Options options) : m_log(m_dir / "sayo.log")
{
    m_env = display.environment();
    m_env["SAYO_DATA_DIR"] = options.data_dir.string();
    m_env["SAYO_LOG"] = "info";
    for (auto const& [k, v] : options.env)
        m_env[k] = v;
    // The argument after the script becomes $0 and the rest become $@, so paths with spaces
    // survive without quoting. exec replaces the shell with the application, which makes the
    // child's pid the application's own, the one that is signalled and looked up in /proc.
    std::vector<std::string> argv {"/bin/sh", "-c", "exec \"$0\" \"$@\" >>\"$SAYO_TEST_LOG\" 2>&1", sayo_binary().string()};
    for (auto const& a : options.args)
        argv.push_back(a);
    // The log path goes into a copy, so env(), which tests hand on to other processes, does not
    // carry it.
    auto env = m_env;
    env["SAYO_TEST_LOG"] = m_log.string();
    m_process.emplace(argv, env);
}

SayoApp::~SayoApp()
{
    stop();
}

void SayoApp::stop()
{
    if (!m_process)
        return;
    // SIGTERM ends the event loop; the destructor waits, then kills what did not end.
    ::kill(m_process->pid(), SIGTERM);
    eventually([&] { return !running(); }, 10s);
    m_process.reset();
}

// Leaves m_process in place, so the ended process can still be inspected and stop() still does the
// reaping.
std::optional<int> SayoApp::terminate(std::chrono::seconds deadline)
{
    if (!m_process)
        return std::nullopt;
    ::kill(m_process->pid(), SIGTERM);
    return wait_for_exit(deadline);
}

std::optional<int> SayoApp::wait_for_exit(std::chrono::seconds deadline)
{
    if (!m_process)
        return std::nullopt;
    if (!eventually([&] { return !running(); }, deadline))
        return std::nullopt;
    // Not reaped yet (it stays ours): the status is the 52nd field of its stat line.
    std::ifstream stat("/proc/" + std::to_string(m_process->pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The command name sits in parentheses and may itself hold spaces or ")", so fields are
    // counted from the last ")". Two characters further on starts field 3, the state letter.
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // The empty body is intended: each pass reads one field, from 3 up to 52, and the last one
    // read stays in `field`. An exit with code 1 reads 256 there, an end by SIGTERM 15.
    for (int i = 3; i <= 52 && fields >> field; ++i) {
    }
    return std::stoi(field);
}

bool SayoApp::running()
{
    // Read the state instead of waiting on the pid: the process stays ours (a zombie) until the
    // BackgroundProcess reaps it, so no signal can ever reach a recycled pid.
    if (!m_process)
        return false;
    std::ifstream stat("/proc/" + std::to_string(m_process->pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

std::string SayoApp::log() const
{
    std::ifstream in(m_log, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool SayoApp::wait_for_log(std::string const& text, std::chrono::seconds deadline) const
{
    auto* self = const_cast<SayoApp*>(this);
    // The wait also stops when the process has ended, so the log is searched once more to tell the
    // two outcomes apart. Text written just before the end is still found.
    return eventually([&] { return log().find(text) != std::string::npos || !self->running(); }, deadline) && log().find(text) != std::string::npos;
}

// Runs a separate process for the one command. A non-zero exit throws with its error output;
// otherwise standard output must be a single JSON value, or the parse throws.
Json invoke(std::map<std::string, std::string> const& env, std::string const& command, Json const& args)
{
    auto r = run_process({sayo_binary().string(), "invoke", command, args.dump()}, env, 60s);
    if (r.exit_code != 0)
        throw std::runtime_error("sayo invoke " + command + " failed: " + r.err);
    return Json::parse(r.out);
}

}
