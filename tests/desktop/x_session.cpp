/*
 * Builds an isolated X desktop for tests and the helper window that text is typed into. XDisplay
 * starts a message bus, a virtual X server and, on request, a window manager, adding each address
 * to the environment that later processes receive. DesktopSession copies that environment into the
 * test process and shares one session among tests. TextWindow launches the helper program and
 * reads what reached it from the file the helper writes.
 */
#include "desktop/x_session.hpp"

#include "support/process.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace sayo::test {

namespace {

using namespace std::chrono_literals;

// Polls every 50 ms and checks once more after the deadline, so a condition that came true during
// the last sleep still counts. The check itself may block, so the total wait can exceed the
// deadline.
template<typename F>
bool wait_until(F done, std::chrono::milliseconds deadline)
{
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

}

XDisplay::XDisplay(WindowManager wm)
{
    // Nothing from the developer's own desktop may leak in: no Wayland, no accessibility bus,
    // no user configuration for openbox or GTK.
    m_env = {
        {"XDG_CONFIG_HOME", (m_home / "config").string()},
        {"XDG_CACHE_HOME", (m_home / "cache").string()},
        {"XDG_RUNTIME_DIR", ""},
        {"XDG_SESSION_TYPE", "x11"},
        {"WAYLAND_DISPLAY", ""},
        {"NO_AT_BRIDGE", "1"},
        {"GDK_BACKEND", "x11"},
        {"GSETTINGS_BACKEND", "memory"},
    };
    // The bus comes first because its address must be in the environment before the programs that
    // use it start. It is printed on stdout, where read_line picks it up.
    m_bus.emplace(std::vector<std::string> {"dbus-daemon", "--session", "--nofork", "--print-address=1"}, m_env);
    auto bus = m_bus->read_line();
    if (bus.empty())
        throw std::runtime_error("dbus-daemon printed no address");
    m_env["DBUS_SESSION_BUS_ADDRESS"] = bus;

    // With -displayfd the server picks a free display number itself and writes it to stdout once
    // it is ready, so parallel runs do not collide. A reported "99" becomes ":99".
    m_xvfb.emplace(std::vector<std::string> {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, m_env);
    auto number = m_xvfb->read_line(20s);
    if (number.empty())
        throw std::runtime_error("Xvfb did not report a display number");
    m_display = ":" + number;
    m_env["DISPLAY"] = m_display;

    if (wm == WindowManager::Openbox) {
        // Now and then openbox ends at once without a word, leaving the display unmanaged: it
        // is started again then.
        ProcessResult last;
        // The output is checked as well as the exit code, since xprop can succeed when the
        // property is absent.
        auto managing = [&] {
            last = run_process({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, m_env, 10s);
            return last.exit_code == 0 && last.out.find("window id") != std::string::npos;
        };
        bool managed = false;
        for (int attempt = 0; attempt < 3 && !managed; ++attempt) {
            m_wm.reset();
            m_wm.emplace(std::vector<std::string> {"openbox", "--sm-disable"}, m_env);
            // The wait also ends when openbox exits, so that a dead one is retried without sitting
            // out the 20 seconds. Hence managing() is asked again to tell the two outcomes apart.
            managed = wait_until([&] { return managing() || !m_wm->running(); }, 20s) && managing();
        }
        if (!managed)
            throw std::runtime_error("openbox did not take over the display " + m_display + " (openbox " + (m_wm->running() ? "running" : "ended")
                + ", Xvfb " + (m_xvfb->running() ? "running" : "ended") + "; xprop exit " + std::to_string(last.exit_code) + ": " + last.out
                + last.err + ")");
    }
}

// Clients go before what they are connected to: the window manager, then the X server, then the
// bus.
XDisplay::~XDisplay()
{
    m_wm.reset();
    m_xvfb.reset();
    m_bus.reset();
}

DesktopSession& DesktopSession::get()
{
    // Built on the first call and kept as a pointer, so the exit handler below decides when it is
    // destroyed. If the setup throws, the next call tries again.
    static DesktopSession* session = [] {
        auto* s = new DesktopSession();
        for (auto const& [k, v] : s->display.environment()) {
            // An empty value means the variable must be absent in this process, as for
            // WAYLAND_DISPLAY.
            if (v.empty())
                unsetenv(k.c_str());
            else
                setenv(k.c_str(), v.c_str(), 1);
        }
        // GTK reads the display from the environment as it starts, so the variables must be set by
        // now.
        auto gtk = platform::linux_x11::GtkThread::start();
        if (!gtk)
            throw std::runtime_error(gtk.error());
        s->gtk = std::move(*gtk);
        s->desktop = platform::make_desktop(*s->gtk);
        // Ended before the display it is connected to goes away.
        std::atexit([] {
            delete session;
        });
        return s;
    }();
    return *session;
}

std::filesystem::path text_window_program()
{
    return SAYO_TEXT_WINDOW;
}

TextWindow::TextWindow(XDisplay const& display, Options options) : m_out(m_dir / "text.txt")
{
    auto program = options.program.empty() ? text_window_program() : options.program;
    std::vector<std::string> argv {program.string(), "--out", m_out.string(), "--title", options.title, "--text", options.text};
    // The pair holds start and end offsets in characters, not bytes.
    if (options.selection) {
        argv.push_back("--select");
        argv.push_back(std::to_string(options.selection->first));
        argv.push_back(std::to_string(options.selection->second));
    }
    m_process.emplace(argv, display.environment());
    // The helper prints this line once it has the keyboard focus, so keys sent after construction
    // reach it.
    auto ready = m_process->read_line(30s);
    if (ready != "ready")
        throw std::runtime_error("the text window did not get the focus");
}

// Returns an empty string if the file cannot be opened.
std::string TextWindow::text() const
{
    std::ifstream in(m_out, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Holds no value until the helper has saved a first change; the initial text leaves no stamp.
std::optional<std::chrono::system_clock::time_point> TextWindow::last_first_change() const
{
    std::ifstream in(m_out.string() + ".changed");
    long long micros = 0;
    if (!(in >> micros))
        return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
}

// On a timeout this returns the last text read rather than failing, so the caller's comparison
// shows what did arrive.
std::string TextWindow::wait_for_text(std::string const& expected, std::chrono::seconds deadline) const
{
    std::string seen;
    wait_until([&] {
        seen = text();
        return seen == expected;
    }, deadline);
    return seen;
}

}
