// The places in the desktop setup where the global shortcut and the tray are created. Each is
// called once, on the UI thread, in the order of the start-up sequence (shortcut first).
#include "app/desktop_setup.hpp"

#include "core/log.hpp"

namespace sayo::app {

std::expected<void, std::string> install_global_hotkey(DesktopApp&, storage::AppConfig const& config)
{
    log().warn("No global hotkey in this build; '{}' is not registered", config.hotkey);
    return {};
}

std::expected<void, std::string> install_tray(DesktopApp&, storage::AppConfig const&)
{
    log().warn("No tray icon in this build");
    return {};
}

}
