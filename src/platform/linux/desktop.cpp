#include "platform/desktop.hpp"

#include "core/log.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/portal_remote_desktop.hpp"
#include "platform/linux/sway_ipc.hpp"
#include "platform/linux/virtual_keyboard_injector.hpp"
#include "platform/linux/x11_foreground.hpp"
#include "platform/linux/xtest_injector.hpp"

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

namespace sayo::platform {

namespace {

std::string_view env(char const* name)
{
    char const* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Where nothing tells us the focused program: the dictation gets the General tone rather than a
// wrong guess (on Wayland the X11 active window is only the last XWayland window used).
class UnknownForeground final : public ForegroundQuery {
public:
    ForegroundWindow foreground_window() override { return {}; }
};

std::shared_ptr<ForegroundQuery> wayland_foreground()
{
    static std::once_flag said;
    if (!env("SWAYSOCK").empty()) {
        std::call_once(said, [] { log().info("The focused program is asked of sway (SWAYSOCK)"); });
        return std::make_shared<linux_x11::SwayForegroundQuery>();
    }
    std::call_once(said, [] {
        log().info("The focused program cannot be known on this Wayland desktop (no sway IPC): dictations use the General tone");
    });
    return std::make_shared<UnknownForeground>();
}

InputInjectorFactory no_typing()
{
    return [] -> std::expected<std::unique_ptr<InputInjector>, std::string> {
        return std::unexpected("this Wayland desktop offers no way to type into other programs");
    };
}

}

// A login manager sets XDG_SESSION_TYPE; sway started from a console leaves it "tty" and only
// WAYLAND_DISPLAY says that the programs around us are Wayland ones.
SessionKind session_kind()
{
    auto const type = env("XDG_SESSION_TYPE");
    if (type == "wayland")
        return SessionKind::Wayland;
    if (type != "x11" && !env("WAYLAND_DISPLAY").empty())
        return SessionKind::Wayland;
    return SessionKind::X11;
}

// On Wayland, in order: the compositor's virtual keyboard (sway and the other wlroots
// compositors), then the RemoteDesktop portal (GNOME, KDE), else the clipboard alone.
TypingPath typing_path()
{
    if (session_kind() == SessionKind::X11)
        return TypingPath::XTest;
    if (linux_x11::virtual_keyboard_offered())
        return TypingPath::VirtualKeyboard;
    if (portal::remote_desktop_offered())
        return TypingPath::RemoteDesktop;
    return TypingPath::Clipboard;
}

Desktop make_desktop(UiThread& ui)
{
    auto const session = session_kind();
    Desktop desktop {
        .input = [] { return linux_x11::XTestInjector::take(); },
        .prepare_input = [] { linux_x11::XTestInjector::prepare(); },
        .clipboard = std::make_shared<linux_x11::GtkClipboardText>(ui),
        .foreground = std::make_shared<linux_x11::X11ForegroundQuery>(),
        .session = session,
        .typing = TypingPath::XTest,
        .pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
    };
    if (session == SessionKind::X11)
        return desktop;

    desktop.foreground = wayland_foreground();
    desktop.typing = typing_path();
    switch (desktop.typing) {
    case TypingPath::VirtualKeyboard:
        desktop.input = [] { return linux_x11::VirtualKeyboardInjector::take(); };
        desktop.prepare_input = [] { linux_x11::VirtualKeyboardInjector::prepare(); };
        break;
    case TypingPath::RemoteDesktop: {
        // One portal session (and one question to the user) for the life of the process, opened
        // when the first recording stops.
        auto const& remote = portal::shared_remote_desktop_input(desktop.clipboard);
        desktop.input = remote.input;
        desktop.prepare_input = remote.prepare;
        break;
    }
    default:
        desktop.input = no_typing();
        desktop.prepare_input = nullptr;
        break;
    }
    return desktop;
}

}
