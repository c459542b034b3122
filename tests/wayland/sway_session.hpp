#pragma once

#include "support/background_process.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sayo::test {

// A headless sway session of its own: sway refuses to run as root, so under root the session,
// its clients and Sayo run as an unprivileged user (created once, "sayo-wayland-test"); under any
// other user, as that user. Each session has its own runtime folder (0700), a private D-Bus
// session bus, the pixman renderer and no input devices. Ends exactly what it started.
class SwaySession {
public:
    // Why a session cannot be had here, or nothing when it can.
    static std::optional<std::string> unavailable();

    SwaySession();
    ~SwaySession();
    SwaySession(SwaySession const&) = delete;
    SwaySession& operator=(SwaySession const&) = delete;

    // The variables a client of this session needs (WAYLAND_DISPLAY, XDG_RUNTIME_DIR, SWAYSOCK,
    // the bus, HOME, XDG_SESSION_TYPE=wayland; DISPLAY once XWayland runs), the rest unset.
    std::map<std::string, std::string> const& environment() const { return m_env; }
    // `argv` run as the session's user.
    std::vector<std::string> as_user(std::vector<std::string> argv) const;
    // The session's user.
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }
    // A folder the session's user owns, removed at the end.
    std::filesystem::path const& dir() const { return m_dir.path(); }
    // Starts XWayland (sway starts it on the first X11 client) and returns its display.
    std::string const& xwayland_display();

    // `swaymsg -t TYPE` through the session's socket.
    ProcessResult swaymsg(std::vector<std::string> args) const;
    // The app_id (or X11 class) of the focused window, empty when none has the focus.
    std::string focused_app() const;
    // Waits until a window whose app_id (or class) is `app` has the focus.
    bool wait_for_focus(std::string const& app, std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;

    // Puts this process's environment in the session (for in-process clients under test).
    void enter() const;

private:
    TempDir m_dir;
    uid_t m_uid {0};
    gid_t m_gid {0};
    std::map<std::string, std::string> m_env;
    std::optional<BackgroundProcess> m_bus;
    std::optional<BackgroundProcess> m_sway;
    std::string m_xwayland;
};

// A GtkTextView window (tests/desktop/text_window.cpp) in a process of the session's user, as a
// native Wayland window or an X11 one under XWayland; its whole text is mirrored to a file.
class SessionTextWindow {
public:
    enum class Backend { Wayland, X11 };

    SessionTextWindow(SwaySession& session, Backend backend, std::string title = "Sayo Wayland window");

    std::string text() const;
    // The window's text once it equals `expected`, or the last text seen at the deadline.
    std::string wait_for_text(std::string const& expected, std::chrono::seconds deadline = std::chrono::seconds(30)) const;
    std::optional<std::chrono::system_clock::time_point> last_first_change() const;

private:
    std::filesystem::path m_out;
    std::optional<BackgroundProcess> m_process;
};

}
