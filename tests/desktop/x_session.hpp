#pragma once

#include "platform/desktop.hpp"
#include "platform/linux/gtk_ui.hpp"
#include "support/background_process.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace sayo::test {

// A private X display for desktop tests: a D-Bus session, Xvfb on a display number it picks
// itself (so parallel test processes never meet), and optionally openbox as the EWMH window
// manager. Ends exactly the processes it started.
class XDisplay {
public:
    enum class WindowManager { Openbox, None };

    explicit XDisplay(WindowManager wm);
    ~XDisplay();

    std::string const& name() const { return m_display; }
    std::map<std::string, std::string> const& environment() const { return m_env; }
    // Ends the window manager, leaving its properties on the root window behind.
    void stop_window_manager() { m_wm.reset(); }

private:
    TempDir m_home;
    std::map<std::string, std::string> m_env;
    std::optional<BackgroundProcess> m_bus;
    std::optional<BackgroundProcess> m_xvfb;
    std::optional<BackgroundProcess> m_wm;
    std::string m_display;
};

// The display of this test process: set up once (the process's DISPLAY, D-Bus address and a
// GTK thread for the clipboard point at it) and kept to the end of the process, since GTK
// cannot move to another display.
struct DesktopSession {
    XDisplay display {XDisplay::WindowManager::Openbox};
    std::unique_ptr<platform::linux_x11::GtkThread> gtk;
    platform::Desktop desktop;

    static DesktopSession& get();
};

// A GtkTextView window in a process of its own, whose whole text is mirrored to a file.
class TextWindow {
public:
    struct Options {
        std::string title {"Sayo test window"};
        std::string text;
        std::optional<std::pair<int, int>> selection;
        // The program to run, e.g. a copy of the helper under a name that has a kind.
        std::filesystem::path program;
    };

    TextWindow(XDisplay const& display, Options options);

    // The window's text once it equals `expected`, or the last text seen at the deadline.
    std::string wait_for_text(std::string const& expected, std::chrono::seconds deadline = std::chrono::seconds(60)) const;
    std::string text() const;
    // When the first change of the text last saved reached the window (its own clock reading).
    std::optional<std::chrono::system_clock::time_point> last_first_change() const;

private:
    TempDir m_dir;
    std::filesystem::path m_out;
    std::optional<BackgroundProcess> m_process;
};

std::filesystem::path text_window_program();

}
