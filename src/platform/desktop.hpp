#pragma once

#include "platform/clipboard.hpp"
#include "platform/foreground_query.hpp"
#include "platform/input_injector.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace sayo::platform {

class UiThread;

enum class SessionKind : std::uint8_t { X11, Wayland, Windows };

constexpr std::string_view to_string(SessionKind kind)
{
    switch (kind) {
    case SessionKind::X11: return "x11";
    case SessionKind::Wayland: return "wayland";
    case SessionKind::Windows: break;
    }
    return "windows";
}

// How text reaches the focused program in this session.
enum class TypingPath : std::uint8_t { XTest, VirtualKeyboard, RemoteDesktop, SendInput, Clipboard };

constexpr std::string_view to_string(TypingPath path)
{
    switch (path) {
    case TypingPath::XTest: return "xtest";
    case TypingPath::VirtualKeyboard: return "virtual-keyboard";
    case TypingPath::RemoteDesktop: return "remote-desktop";
    case TypingPath::SendInput: return "send-input";
    case TypingPath::Clipboard: break;
    }
    return "clipboard";
}

// The desktop facilities that delivery, selected-text capture and foreground detection use.
// Tests assemble one from recording fakes; `make_desktop` gives the real one.
struct Desktop {
    InputInjectorFactory input;
    // Opens the injector of the next `input` ahead, so that it is ready when the text is (called
    // on a blocking thread when a recording stops). Optional.
    std::function<void()> prepare_input;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<ForegroundQuery> foreground;
    SessionKind session {SessionKind::X11};
    // How `input` reaches the focused program; Clipboard when no typing path works here.
    TypingPath typing {TypingPath::XTest};
    // The pauses between injected groups and around clipboard changes (a plain sleep for real).
    std::function<void(std::chrono::milliseconds)> pause;
};

// This platform's desktop. Clipboard calls are handed to `ui`, which must outlive the result.
Desktop make_desktop(UiThread& ui);

SessionKind session_kind();

// The typing path a dictation would use in this session now.
TypingPath typing_path();

}
