#pragma once

#include <cstdint>
#include <string>

namespace sayo::platform {

// Whether a window belongs to the process asking (Sayo's own windows) or to another program.
enum class WindowOwner : std::uint8_t { OtherProcess, ThisProcess };

// What the window system says about the foreground window. Every field is empty when it cannot
// be determined; the query never fails.
struct ForegroundWindow {
    // File name of the owning process's image ("Code.exe", "firefox-esr"), UTF-8, case kept.
    std::string app_name;
    // Window title, UTF-8, at most 511 characters.
    std::string window_title;
    // Full path of that image, where the system tells it (Windows).
    std::string app_path;
    // The window system's id of the window (X11 window, HWND, sway container); 0 when unknown.
    // Two deliveries went to the same window only when both ids are equal and not 0.
    std::uint64_t window_id {0};
    // ThisProcess for any window of the asking process (main window, capsule, dialogs).
    WindowOwner owner {WindowOwner::OtherProcess};
    // The process the window belongs to, where the system tells it; 0 when unknown. A window id
    // is handed out again once its window is gone (an X server gives the next program that
    // connects the same ids), so the id alone does not tell a window from its successor.
    std::uint32_t process_id {0};

    bool operator==(ForegroundWindow const&) const = default;
};

class ForegroundQuery {
public:
    virtual ~ForegroundQuery() = default;
    virtual ForegroundWindow foreground_window() = 0;
};

}
