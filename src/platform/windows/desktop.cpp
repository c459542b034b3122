#include "platform/desktop.hpp"

#include "platform/windows/send_input_injector.hpp"
#include "platform/windows/win32_clipboard.hpp"
#include "platform/windows/win32_foreground.hpp"

#include <thread>

namespace sayo::platform {

SessionKind session_kind()
{
    return SessionKind::Windows;
}

TypingPath typing_path()
{
    return TypingPath::SendInput;
}

// The Win32 clipboard may be used from any thread, so the UI thread is not needed here.
Desktop make_desktop(UiThread&)
{
    return Desktop {
        .input = [] { return win32::SendInputInjector::create(); },
        .clipboard = std::make_shared<win32::Win32Clipboard>(),
        .foreground = std::make_shared<win32::Win32ForegroundQuery>(),
        .session = SessionKind::Windows,
        .typing = TypingPath::SendInput,
        .pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
    };
}

}
