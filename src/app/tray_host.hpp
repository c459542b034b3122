#pragma once

#include <string>

namespace sayo::app {

// The tray icon as the desktop application drives it. The tray module implements it; the
// application holds none where no tray could be created. Both calls may come from any thread.
class TrayHost {
public:
    virtual ~TrayHost() = default;

    // Rebuilds the whole menu from the saved settings and the pipeline state, and replaces it.
    virtual void refresh() = 0;
    virtual void set_tooltip(std::string const& text) = 0;
};

}
