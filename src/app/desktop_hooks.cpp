// The places in the desktop setup where the global shortcut and the tray are created. Each is
// called once, on the UI thread, in the order of the start-up sequence (shortcut first).
#include "app/desktop_setup.hpp"

#include "app/tray.hpp"
#include "commands/desktop_commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "hotkey/hotkey_handler.hpp"
#include "hotkey/hotkey_operations.hpp"
#include "hotkey/hotkey_status.hpp"

#include <boost/asio/post.hpp>

#ifdef _WIN32
#include "platform/windows/notify_icon_tray.hpp"
#include "platform/windows/win32_hotkey.hpp"
#else
#include "platform/desktop.hpp"
#include "platform/linux/indicator_tray.hpp"
#include "platform/linux/portal_shortcuts.hpp"
#include "platform/linux/x11_hotkey.hpp"
#endif

namespace sayo::app {

namespace {

// The application keeps its tray host alone; the tray itself is shared with its icon's callbacks.
class TrayHandle final : public TrayHost {
public:
    explicit TrayHandle(std::shared_ptr<Tray> tray) : m_tray(std::move(tray)) {}
    void refresh() override { m_tray->refresh(); }
    void set_tooltip(std::string const& text) override { m_tray->set_tooltip(text); }

private:
    std::shared_ptr<Tray> m_tray;
};

TrayWindows tray_windows(DesktopApp& app, ShellHost& shell)
{
    return TrayWindows {
        // A main window closed without close-to-tray counts as hidden: showing it makes it again.
        [&shell]() -> std::optional<bool> {
            if (!shell.main_exists())
                return false;
            auto visible = shell.window_op(WindowLabel::Main, "isVisible", nullptr);
            return visible && visible->is_boolean() && visible->get<bool>();
        },
        [&shell] {
            shell.show_main();
            shell.focus_main();
        },
        [&shell] { shell.hide_main(); },
        [&shell] { shell.exit(0); },
        [&app](bool enabled) { return commands::set_capsule_auto_hide(app, enabled); },
    };
}

}

std::expected<void, std::string> install_global_hotkey(DesktopApp& app, storage::AppConfig const& config)
{
    auto& state = app.mutable_state();
    hotkey::HotkeyHandler handler(state.hotkey_mode, hotkey::pipeline_control(state.pipeline), state.runtime->executor());
#ifndef _WIN32
    // An X key grab hears nothing while a Wayland window has the focus: there the desktop's
    // GlobalShortcuts portal is the only global shortcut, and without one the user binds
    // `sayo toggle` (or `sayo start`/`sayo stop`) in the desktop's own settings.
    if (platform::session_kind() == platform::SessionKind::Wayland) {
        state.hotkey_status = std::make_shared<hotkey::HotkeyStatusBoard>();
        auto portal = platform::portal::PortalHotkeyService::create(std::move(handler));
        if (!portal) {
            log().warn("Hotkey: {}", portal.error());
            state.hotkey_status->set({config.hotkey, hotkey::HotkeyBackend::None, false, "no global shortcut service"});
            return {};
        }
        state.hotkey = *portal;
        state.hotkey_status->set({config.hotkey, hotkey::HotkeyBackend::Portal, false, std::nullopt});
        // The desktop may show a dialog for the binding: the windows do not wait for it.
        boost::asio::post(state.runtime->blocking_pool(), [&app, service = *portal, board = state.hotkey_status, text = config.hotkey] {
            hotkey::register_configured(*service, text, *board);
            hotkey::announce(app, board->get());
        });
        return {};
    }
#endif
#ifdef _WIN32
    auto service = platform::win32::Win32HotkeyService::create(std::move(handler));
#else
    auto service = platform::linux_x11::X11HotkeyService::create(std::move(handler));
#endif
    if (!service)
        return std::unexpected(service.error());
    state.hotkey = *service;
#ifdef _WIN32
    auto const backend = hotkey::HotkeyBackend::Win32;
#else
    auto const backend = hotkey::HotkeyBackend::X11;
#endif
    state.hotkey_status = std::make_shared<hotkey::HotkeyStatusBoard>();
    state.hotkey_status->set({config.hotkey, backend, false, std::nullopt});
    hotkey::register_configured(*state.hotkey, config.hotkey, *state.hotkey_status);
    // A page already up learns it at once; one loaded later asks for the status.
    hotkey::announce(app, state.hotkey_status->get());
    return {};
}

#ifdef _WIN32
std::expected<void, std::string> install_tray(DesktopApp& app, storage::AppConfig const&)
{
    auto& shell = app.shell();
    auto tray = Tray::create(app, [](TrayIconEvents events) -> std::expected<std::shared_ptr<TrayIcon>, std::string> {
        auto icon = platform::win32::NotifyIconTray::create(std::move(events));
        if (!icon)
            return std::unexpected(icon.error());
        return *icon;
    }, tray_windows(app, shell), hotkey::pipeline_control(app.state().pipeline));
    if (!tray)
        return std::unexpected(tray.error());
    app.set_tray(std::make_unique<TrayHandle>(*tray));
    return {};
}
#else
std::expected<void, std::string> install_tray(DesktopApp& app, storage::AppConfig const&)
{
    auto const icons = platform::linux_x11::icon_directory();
    if (auto icon = platform::linux_x11::install_window_icon(icons); !icon)
        return icon;
    auto& shell = app.shell();
    auto tray = Tray::create(app, [&icons](TrayIconEvents events) -> std::expected<std::shared_ptr<TrayIcon>, std::string> {
        auto icon = platform::linux_x11::IndicatorTray::create(icons, std::move(events));
        if (!icon)
            return std::unexpected(icon.error());
        return *icon;
    }, tray_windows(app, shell), hotkey::pipeline_control(app.state().pipeline));
    if (!tray)
        return std::unexpected(tray.error());
    app.set_tray(std::make_unique<TrayHandle>(*tray));
    return {};
}
#endif

}
