#pragma once

#include "platform/clipboard.hpp"
#include "platform/input_injector.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace sayo::platform::portal {

// Whether the session's desktop portal offers RemoteDesktop with a keyboard device (GNOME and
// KDE do). Asks the portal, which starts it when the bus can; false without one.
bool remote_desktop_available();
// The same, asked once per session bus (the desktop does not gain or lose the portal while it
// runs), for the typing path of every dictation and status line.
bool remote_desktop_offered();

struct RemoteDesktopOptions {
    // Where characters outside the layout go for Ctrl+V; the user's own content is put back.
    std::shared_ptr<Clipboard> clipboard;
    // Whether the desktop's active layout has a key for `keysym`. Empty: read from the desktop
    // when an injector is made (the X keymap, which XWayland keeps in step with the compositor's,
    // else the system's default layout).
    std::function<bool(std::uint32_t keysym)> layout_has;
    // The pauses around the paste (a plain sleep when empty).
    std::function<void(std::chrono::milliseconds)> pause;
};

struct RemoteDesktopInput {
    InputInjectorFactory input;
    // Opens the session ahead of the first text (the desktop asks the user then), so that the
    // question comes while the speech is being transcribed rather than when the text is ready.
    // Blocking; does nothing once a session is open or was refused.
    std::function<void()> prepare;
};

// Typing through the RemoteDesktop portal: the first use opens a session with a keyboard device
// (CreateSession → SelectDevices → Start, where the desktop asks the user once), and every
// injector shares it for the life of the result. A session the desktop closes is opened again,
// with a new question, on the next use; a refused one is not asked again.
//
// Characters the layout has go as keysyms; the desktop drops keysyms its layout lacks (mutter
// does: Cyrillic on a US layout), so those go in runs through the clipboard and Ctrl+V.
RemoteDesktopInput make_remote_desktop_input(RemoteDesktopOptions options);
// Its injectors alone (the session opens with the first text).
InputInjectorFactory make_remote_desktop_injector(RemoteDesktopOptions options);

// The process's one RemoteDesktop typing, so that the desktop asks for consent once for the
// application's life: made on the first call with that call's clipboard.
RemoteDesktopInput const& shared_remote_desktop_input(std::shared_ptr<Clipboard> clipboard);

}
