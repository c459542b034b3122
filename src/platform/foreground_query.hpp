#pragma once

#include <string>

namespace sayo::platform {

// What the window system says about the foreground window. Every field is empty when it cannot
// be determined; the query never fails.
struct ForegroundWindow {
    // File name of the owning process's image ("Code.exe", "firefox-esr"), UTF-8, case kept.
    std::string app_name;
    // Window title, UTF-8, at most 511 characters.
    std::string window_title;
    // Full path of that image, where the system tells it (Windows).
    std::string app_path;

    bool operator==(ForegroundWindow const&) const = default;
};

class ForegroundQuery {
public:
    virtual ~ForegroundQuery() = default;
    virtual ForegroundWindow foreground_window() = 0;
};

}
