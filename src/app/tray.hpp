#pragma once

#include "app/tray_host.hpp"
#include "app/tray_icon.hpp"
#include "core/app_handle.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sayo::hotkey {
class DictationControl;
}

namespace sayo::app {

// The tooltip's title, also the tooltip while idle.
inline constexpr char const* tray_title = "Sayo от Nolvik";

// The window operations the tray needs from the desktop application. All but
// `set_capsule_auto_hide` are called on the UI thread; failures are the callee's to ignore.
struct TrayWindows {
    // Whether the main window is visible; none when there is no main window (any more).
    std::function<std::optional<bool>()> main_window_visible;
    // Shows the main window and gives it the focus.
    std::function<void()> show_main_window;
    std::function<void()> hide_main_window;
    // Ends the application with exit code 0.
    std::function<void()> quit;
    // Stores the capsule's auto-hide and tells the windows (runs on the blocking pool).
    std::function<std::expected<void, std::string>(bool enabled)> set_capsule_auto_hide;
};

// The tray: a ten-row menu in the saved language, relabelled from the saved settings, the
// pipeline state and the main window's visibility on every refresh, and the actions of its rows.
class Tray final : public TrayHost, public std::enable_shared_from_this<Tray> {
public:
    using IconFactory = std::function<std::expected<std::shared_ptr<TrayIcon>, std::string>(TrayIconEvents events)>;

    // On the UI thread: builds the first menu (not recording, window visible, the configured
    // auto-hide) and creates the icon with it and the tooltip "Sayo от Nolvik" (and a line
    // saying so when the hotkey does not work).
    static std::expected<std::shared_ptr<Tray>, std::string> create(AppHandle& app, IconFactory make_icon, TrayWindows windows,
        std::shared_ptr<hotkey::DictationControl> dictation);

    // Any thread: the work is carried over to the UI thread.
    void refresh() override;
    void set_tooltip(std::string const& text) override;

    // The icon's events (UI thread).
    void menu_selected(std::string const& id);
    void activated();

private:
    Tray(AppHandle& app, TrayWindows windows, std::shared_ptr<hotkey::DictationControl> dictation);

    void refresh_now();
    // The tooltip for `m_tooltip_base` and the hotkey's status, in the saved language.
    std::string tooltip_text();
    // Emits `event` (when not empty), then shows the main window and relabels; nothing without one.
    void show_main_window(std::string_view event);
    void toggle_recording();
    void toggle_capsule_auto_hide();
    TrayMenuState current_state();
    std::optional<nlohmann::ordered_json> saved_app_config() const;

    AppHandle& m_app;
    TrayWindows m_windows;
    std::shared_ptr<hotkey::DictationControl> m_dictation;
    std::mutex m_icon_mutex;
    std::shared_ptr<TrayIcon> m_icon;
    // The tooltip as last set (the pipeline's state), before the hotkey's line; guarded by m_icon_mutex.
    std::string m_tooltip_base {tray_title};
};

}
