#pragma once

#include "desktop/x_session.hpp"
#include "support/background_process.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sayo::test {

using Json = nlohmann::ordered_json;

std::filesystem::path sayo_binary();

// What the X server says about a window (xwininfo), physical pixels.
struct WindowInfo {
    bool mapped {false};
    int x {0};
    int y {0};
    int width {0};
    int height {0};
};

// Tools run against `display`; each returns what the tool printed.
class XTools {
public:
    explicit XTools(XDisplay const& display) : m_env(display.environment()) {}

    // The X window whose WM_NAME / _NET_WM_NAME is exactly `title`, mapped or not (tray icons
    // embedded in a panel left out).
    std::optional<unsigned long> find_window(std::string const& title) const;
    std::optional<WindowInfo> info(unsigned long window) const;
    // The frame the window manager put around `window` (itself when undecorated).
    std::optional<WindowInfo> frame_info(unsigned long window) const;
    std::string property(unsigned long window, std::string const& atom) const;
    std::optional<unsigned long> active_window() const;
    // Asks the window manager to close `window` (_NET_CLOSE_WINDOW), as a click on its close
    // button, once the window is on the screen: the manager ignores a close for a window it has
    // not taken in, and a newly shown window is viewable only once it has. Returns when the X
    // server has passed the request on; false when the window was not on the screen within
    // `deadline` or the request was refused.
    bool request_close(unsigned long window, std::chrono::seconds deadline = std::chrono::seconds(30)) const;
    void move_resize(unsigned long window, int x, int y, int width, int height) const;
    // The mapped popup menus on the screen (override-redirect windows of type POPUP_MENU).
    int popup_menus() const;
    // Runs xdotool with `args` against the display.
    void xdotool(std::vector<std::string> args) const;
    // Saves a screenshot of the whole screen (or one window) as PNG.
    bool screenshot(std::filesystem::path const& png, std::optional<unsigned long> window = std::nullopt) const;

    std::map<std::string, std::string> const& env() const { return m_env; }

private:
    std::string run(std::vector<std::string> argv) const;
    std::map<std::string, std::string> m_env;
};

// The desktop application started by a test, its output kept in a log file. Ends exactly its
// own process (SIGTERM, then SIGKILL); WebKit's helper processes end with it.
class SayoApp {
public:
    struct Options {
        std::filesystem::path data_dir;
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
    };

    SayoApp(XDisplay const& display, Options options);
    ~SayoApp();

    // Waits until the log holds `text`; false at the deadline or when the process ended first.
    bool wait_for_log(std::string const& text, std::chrono::seconds deadline = std::chrono::seconds(60)) const;
    std::string log() const;
    bool running();
    // Ends the application and waits for it.
    void stop();
    // Asks it to end (SIGTERM) and gives its wait status once it has (as waitpid would report
    // it); nullopt when it did not end within the deadline.
    std::optional<int> terminate(std::chrono::seconds deadline = std::chrono::seconds(10));
    // Waits for it to end by itself (no signal sent) and gives its wait status; nullopt when it
    // still runs at the deadline.
    std::optional<int> wait_for_exit(std::chrono::seconds deadline = std::chrono::seconds(10));
    std::map<std::string, std::string> const& env() const { return m_env; }
    // The application's process id (its web processes are its children).
    int pid() const { return m_process ? m_process->pid() : -1; }

private:
    TempDir m_dir;
    std::filesystem::path m_log;
    std::map<std::string, std::string> m_env;
    std::optional<BackgroundProcess> m_process;
};

// `sayo invoke NAME ARGS` against the data directory in `env`; the parsed JSON result.
Json invoke(std::map<std::string, std::string> const& env, std::string const& command, Json const& args = Json::object());

template<typename F>
bool eventually(F done, std::chrono::milliseconds deadline = std::chrono::seconds(20))
{
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

}
