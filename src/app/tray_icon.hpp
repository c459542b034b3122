#pragma once

#include "app/tray_menu.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sayo::app {

enum class TrayImage : std::uint8_t { Idle, Recording };

// The notification-area icon as the platform offers it. Every call may come from any thread;
// the backend carries it over to its toolkit's thread, in order, without waiting.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;

    // Replaces the whole menu with new rows (the old menu object is dropped, never edited).
    virtual void set_menu(std::vector<TrayMenuEntry> entries) = 0;
    virtual void set_tooltip(std::string text) = 0;
    virtual void set_image(TrayImage image) = 0;
    // Runs `work` on the toolkit's thread, later (never in the caller's stack).
    virtual void post(std::function<void()> work) = 0;
};

// What the icon reports, on the toolkit's thread.
struct TrayIconEvents {
    std::function<void(std::string const& id)> menu_selected;
    // The icon itself was clicked (left button) or double-clicked.
    std::function<void()> activated;
};

}
