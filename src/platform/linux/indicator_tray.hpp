#pragma once

#include "app/tray_icon.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace sayo::platform::linux_x11 {

// The tray icon on Linux: an Ayatana AppIndicator (StatusNotifierItem over D-Bus, its menu
// exported with dbusmenu), which falls back to an XEmbed icon (GtkStatusIcon) where no
// StatusNotifier watcher runs. The indicator has no tooltip, so its title carries the tooltip
// text, and so does the fallback icon's tooltip. A left click on the fallback icon reports
// "activated" (the library would open the menu; the right button still does). Must be created
// on the thread that iterates GLib's default main context; its calls may come from any thread.
class IndicatorTray final : public app::TrayIcon {
public:
    // `icon_dir` is an icon theme directory holding "sayo" and "sayo-recording"
    // (hicolor/<size>/apps/<name>.png).
    static std::expected<std::shared_ptr<IndicatorTray>, std::string> create(std::filesystem::path const& icon_dir, app::TrayIconEvents events);
    ~IndicatorTray() override;
    IndicatorTray(IndicatorTray const&) = delete;
    IndicatorTray& operator=(IndicatorTray const&) = delete;

    void set_menu(std::vector<app::TrayMenuEntry> entries) override;
    void set_tooltip(std::string text) override;
    void set_image(app::TrayImage image) override;
    void post(std::function<void()> work) override;

    struct Gtk;

private:
    IndicatorTray() = default;
    // Runs `work` now on the GTK thread, else queues it there.
    void on_gtk_thread(std::function<void()> work);

    std::shared_ptr<Gtk> m_gtk;
};

// Where the application's icons are: $SAYO_ICON_DIR, else the icons installed beside the
// executable (PREFIX/share/icons for PREFIX/bin/sayo), else the directory the build made.
std::filesystem::path icon_directory();

// Makes Sayo's icon (from `icon_dir`) the default icon of every window, on the GTK thread; the
// error "default window icon missing" when the icon cannot be found there.
std::expected<void, std::string> install_window_icon(std::filesystem::path const& icon_dir);

}
