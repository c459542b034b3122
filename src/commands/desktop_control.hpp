#pragma once

#include <expected>
#include <string>

namespace sayo::commands {

// What only the desktop application can do for a command: restart the process and change the
// start-at-login entry. The desktop application's handle implements it next to AppHandle; a
// process without windows does not, and the commands that need it answer an error there.
class DesktopControl {
public:
    virtual ~DesktopControl() = default;

    // Replaces the running process with a new one; does not return on success.
    virtual void restart() = 0;
    // Creates or removes the start-at-login entry; the error text of the failure.
    virtual std::expected<void, std::string> set_login_item(bool enabled) = 0;
};

}
