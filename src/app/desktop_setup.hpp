#pragma once

#include "app/desktop_app.hpp"
#include "storage/app_config.hpp"

#include <expected>
#include <memory>
#include <string>

namespace sayo::platform {
class UiThread;
}

namespace sayo::app {

// The one-time setup of the desktop application, on the UI thread before the event loop runs:
// the managed state, the pipeline on the real microphone and desktop, start at login, the global
// hotkey, the tray, the main window's close handler, its restored geometry and first showing,
// and at the end the connection pre-warm. An error aborts start-up. `ui` is the UI thread the
// pipeline's clipboard work is handed to; it must outlive the application.
std::expected<void, std::string> setup_desktop(DesktopApp& app, platform::UiThread& ui);

// The global shortcut and the tray, each set up by its own module at its place in the setup
// (desktop_hooks.cpp). An error aborts start-up.
std::expected<void, std::string> install_global_hotkey(DesktopApp& app, storage::AppConfig const& config);
std::expected<void, std::string> install_tray(DesktopApp& app, storage::AppConfig const& config);

// The main window's close request. Without close-to-tray the window closes (false). With it the
// close is cancelled (true): an acceptable outer geometry is stored as "window_state", the window
// is hidden and the tray relabelled.
bool handle_main_close_request(DesktopApp& app);

// Applies a stored, acceptable "window_state" to the main window; false when none was applied
// (the window keeps its configured size, centred).
bool restore_main_geometry(DesktopApp& app);

}
