#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace sayo::commands {

// What only the desktop application can do for a command: restart the process, change the
// start-at-login entry and keep the main window's page state while that window has no page. The desktop application's handle implements it next to AppHandle; a
// process without windows does not, and the commands that need it answer an error there.
class DesktopControl {
public:
    virtual ~DesktopControl() = default;

    // Replaces the running process with a new one; does not return on success.
    virtual void restart() = 0;
    // Creates or removes the start-at-login entry; the error text of the failure.
    virtual std::expected<void, std::string> set_login_item(bool enabled) = 0;
    // What the main window's page last handed over about itself (its screen, language and
    // unsaved edits), held in memory for the page made after it; null before the first.
    virtual void keep_main_page_state(nlohmann::ordered_json state) = 0;
    virtual nlohmann::ordered_json main_page_state() = 0;
};

}
