#pragma once

#include <expected>
#include <string>

namespace sayo::app {

// The start-at-login entry of the current user (on Linux an XDG autostart file).
class LoginItem {
public:
    virtual ~LoginItem() = default;

    virtual std::expected<bool, std::string> is_enabled() = 0;
    virtual std::expected<void, std::string> enable() = 0;
    virtual std::expected<void, std::string> disable() = 0;
    // True when the entry exists but would start another program than this one.
    virtual bool needs_rewrite() { return false; }
    std::expected<void, std::string> set(bool enabled) { return enabled ? enable() : disable(); }
};

// Brings the entry in line with `auto_start` at start: created when wanted and missing (or when
// its state cannot be read, or it starts another program), removed when unwanted and present.
// Errors are logged and ignored.
void reconcile_login_item(LoginItem& item, bool auto_start);

}
