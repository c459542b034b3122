#pragma once

#include "platform/foreground_query.hpp"

namespace sayo::platform::win32 {

// The foreground window, its title and its process's image file name.
class Win32ForegroundQuery final : public ForegroundQuery {
public:
    ForegroundWindow foreground_window() override;
};

}
