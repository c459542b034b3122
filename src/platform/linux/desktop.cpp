#include "platform/desktop.hpp"

#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/x11_foreground.hpp"
#include "platform/linux/xtest_injector.hpp"

#include <cstdlib>
#include <string_view>
#include <thread>

namespace sayo::platform {

SessionKind session_kind()
{
    char const* type = std::getenv("XDG_SESSION_TYPE");
    return type != nullptr && std::string_view(type) == "wayland" ? SessionKind::Wayland : SessionKind::X11;
}

// Synthesised keys reach only X11 windows; a Wayland session gets the clipboard for now.
TypingPath typing_path()
{
    return session_kind() == SessionKind::Wayland ? TypingPath::Clipboard : TypingPath::XTest;
}

Desktop make_desktop(UiThread& ui)
{
    return Desktop {
        .input = [] { return linux_x11::XTestInjector::take(); },
        .prepare_input = [] { linux_x11::XTestInjector::prepare(); },
        .clipboard = std::make_shared<linux_x11::GtkClipboardText>(ui),
        .foreground = std::make_shared<linux_x11::X11ForegroundQuery>(),
        .session = session_kind(),
        .pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
    };
}

}
