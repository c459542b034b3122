#pragma once

#include "platform/foreground_query.hpp"

namespace sayo::platform::linux_x11 {

// The active window as the EWMH window manager announces it (falling back to the input focus
// when no live manager does), its title, and its process's image name from /proc. Each query
// opens its own short-lived X connection; XCB returns protocol errors as values, so a window
// that vanishes half-way only empties a field.
class X11ForegroundQuery final : public ForegroundQuery {
public:
    ForegroundWindow foreground_window() override;
};

}
