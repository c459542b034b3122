/*
 * Watches the keyboard through a low-level hook and turns the key events of registered shortcuts
 * into Pressed and Released calls of one handler. create starts a thread that installs the hook
 * and pumps messages; each event goes from keyboard_hook through active_state to State::on_key,
 * which decides whether the focused program gets it. The shortcut list is shared with the threads
 * that register and unregister, so the mutex guards it, while the held modifiers and the pressed
 * shortcut belong to the hook thread alone. The destructor ends the thread before it frees the
 * state, since the hook reads that state through a plain pointer.
 */
#include "platform/windows/win32_hotkey.hpp"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <windows.h>

namespace sayo::platform::win32 {

using hotkey::Key;
using hotkey::Modifier;
using hotkey::Modifiers;
using hotkey::Shortcut;

unsigned scan_code(Key key)
{
    // There is no default case: a key without an entry falls through to the 0 below, which
    // register_shortcut takes as "not on this keyboard" and refuses.
    switch (key) {
    case Key::A: return 0x1E;
    case Key::B: return 0x30;
    case Key::C: return 0x2E;
    case Key::D: return 0x20;
    case Key::E: return 0x12;
    case Key::F: return 0x21;
    case Key::G: return 0x22;
    case Key::H: return 0x23;
    case Key::I: return 0x17;
    case Key::J: return 0x24;
    case Key::K: return 0x25;
    case Key::L: return 0x26;
    case Key::M: return 0x32;
    case Key::N: return 0x31;
    case Key::O: return 0x18;
    case Key::P: return 0x19;
    case Key::Q: return 0x10;
    case Key::R: return 0x13;
    case Key::S: return 0x1F;
    case Key::T: return 0x14;
    case Key::U: return 0x16;
    case Key::V: return 0x2F;
    case Key::W: return 0x11;
    case Key::X: return 0x2D;
    case Key::Y: return 0x15;
    case Key::Z: return 0x2C;
    case Key::Digit1: return 0x02;
    case Key::Digit2: return 0x03;
    case Key::Digit3: return 0x04;
    case Key::Digit4: return 0x05;
    case Key::Digit5: return 0x06;
    case Key::Digit6: return 0x07;
    case Key::Digit7: return 0x08;
    case Key::Digit8: return 0x09;
    case Key::Digit9: return 0x0A;
    case Key::Digit0: return 0x0B;
    case Key::F1: return 0x3B;
    case Key::F2: return 0x3C;
    case Key::F3: return 0x3D;
    case Key::F4: return 0x3E;
    case Key::F5: return 0x3F;
    case Key::F6: return 0x40;
    case Key::F7: return 0x41;
    case Key::F8: return 0x42;
    case Key::F9: return 0x43;
    case Key::F10: return 0x44;
    case Key::F11: return 0x57;
    case Key::F12: return 0x58;
    case Key::Space: return 0x39;
    case Key::Tab: return 0x0F;
    case Key::Enter: return 0x1C;
    case Key::Backspace: return 0x0E;
    case Key::Escape: return 0x01;
    // The keys of the navigation block share their base code with the numeric keypad and differ
    // only by the extended flag. Delete is 0x53 with 0xE000 added, so the keypad key that sends a
    // plain 0x53 does not match it; event_scan_code builds its value the same way.
    case Key::Delete: return 0xE053;
    case Key::Insert: return 0xE052;
    case Key::Home: return 0xE047;
    case Key::End: return 0xE04F;
    case Key::PageUp: return 0xE049;
    case Key::PageDown: return 0xE051;
    case Key::Up: return 0xE048;
    case Key::Down: return 0xE050;
    case Key::Left: return 0xE04B;
    case Key::Right: return 0xE04D;
    case Key::Slash: return 0x35;
    case Key::Backslash: return 0x2B;
    case Key::Comma: return 0x33;
    case Key::Period: return 0x34;
    case Key::Quote: return 0x28;
    case Key::Semicolon: return 0x27;
    case Key::Minus: return 0x0C;
    case Key::Equal: return 0x0D;
    case Key::Backquote: return 0x29;
    case Key::BracketLeft: return 0x1A;
    case Key::BracketRight: return 0x1B;
    }
    return 0;
}

namespace {

std::optional<Modifier> modifier_of(DWORD vk)
{
    switch (vk) {
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL: return Modifier::Control;
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT: return Modifier::Shift;
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU: return Modifier::Alt;
    case VK_LWIN:
    case VK_RWIN: return Modifier::Super;
    default: return std::nullopt;
    }
}

// The event's key position: its scan code, or for an event that carries none (synthesised with
// only a virtual key) the scan code the US layout gives that virtual key.
unsigned event_scan_code(KBDLLHOOKSTRUCT const& event)
{
    if (event.scanCode != 0)
        return event.scanCode | ((event.flags & LLKHF_EXTENDED) ? 0xE000u : 0u);
    // Loaded at the first event that needs it and kept from then on. The flag keeps shell hooks
    // from being told of a layout change.
    static HKL const us = LoadKeyboardLayoutW(L"00000409", KLF_NOTELLSHELL);
    // The result is 0 when the layout has no such key. That matches no shortcut, because
    // register_shortcut lets in no key whose scan code is 0.
    unsigned scan = MapVirtualKeyExW(event.vkCode, MAPVK_VK_TO_VSC_EX, us);
    return scan;
}

}

struct Win32HotkeyService::State {
    hotkey::ShortcutHandler handler;
    std::mutex mutex;
    // Guarded by the mutex: the hook thread reads it at a key press while other threads may add to
    // it or clear it.
    std::vector<Shortcut> shortcuts;
    // Touched on the hook thread only.
    unsigned held[4] {}; // Alt, Control, Shift, Super: a bit for each of their keys held down
    // A copy, not a pointer into the list, so that the release can still be reported after
    // unregister_all has emptied the list.
    std::optional<Shortcut> pressed;
    unsigned pressed_scan {0};
    HHOOK hook {nullptr};
    // Written by the hook thread before it fulfils the promise that create waits for, so the
    // destructor finds it set.
    DWORD thread_id {0};
    std::thread thread;

    // Reads the slots in the order on_key fills them: Alt, Control, Shift, Super. A modifier
    // counts as held while at least one of its keys is down.
    Modifiers modifiers() const
    {
        Modifiers m;
        if (held[0] != 0)
            m.add(Modifier::Alt);
        if (held[1] != 0)
            m.add(Modifier::Control);
        if (held[2] != 0)
            m.add(Modifier::Shift);
        if (held[3] != 0)
            m.add(Modifier::Super);
        return m;
    }

    // True when the event is the shortcut's and must not reach the focused program.
    bool on_key(WPARAM message, KBDLLHOOKSTRUCT const& event)
    {
        // Typed text (ours included) comes as VK_PACKET events that carry a UTF-16 unit where a
        // key has its scan code: no key of a shortcut.
        if (event.vkCode == VK_PACKET)
            return false;
        // With Alt held, key-downs arrive as WM_SYSKEYDOWN; without that test a shortcut such as
        // Alt+Space would look like a release and never match.
        bool const down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        if (auto modifier = modifier_of(event.vkCode)) {
            int index = *modifier == Modifier::Alt ? 0 : *modifier == Modifier::Control ? 1 : *modifier == Modifier::Shift ? 2 : 3;
            // Left and right keys apart, each once however often auto-repeat sends it down.
            unsigned const bit = 1u << (event.vkCode & 31);
            // The low five bits of the virtual key pick the bit: VK_LSHIFT (0xA0) gives bit 0 and
            // VK_RSHIFT (0xA1) bit 1. With both down the slot is 3; letting go of the left one
            // leaves 2, so Shift still counts as held.
            held[index] = down ? held[index] | bit : held[index] & ~bit;
            // Modifiers are passed on even when they belong to a shortcut, so the focused program
            // sees both their press and their release.
            return false;
        }
        unsigned const scan = event_scan_code(event);
        if (pressed) {
            // While one shortcut is held, other keys go through to the program and no second
            // shortcut can begin.
            if (scan != pressed_scan)
                return false;
            if (down)
                return true; // auto-repeat of the held shortcut
            Shortcut released = *pressed;
            pressed.reset();
            handler(released, hotkey::KeyEvent::Released);
            return true;
        }
        // The program got the key-down of this key, so it must get the key-up too, or the key
        // would seem stuck to it.
        if (!down)
            return false;
        std::optional<Shortcut> match;
        {
            // The lock covers the search alone. The handler is called after it is released, so a
            // handler that registers or unregisters shortcuts does not deadlock.
            std::lock_guard lock(mutex);
            auto const now = modifiers();
            // The modifiers must be equal, not merely included: with Control and Shift held, Space
            // does not set off Control+Space.
            for (auto const& shortcut : shortcuts)
                if (scan_code(shortcut.key) == scan && shortcut.modifiers == now)
                    match = shortcut;
        }
        if (!match)
            return false;
        pressed = match;
        pressed_scan = scan;
        handler(*match, hotkey::KeyEvent::Pressed);
        return true;
    }
};

namespace {

// The hook procedure has no context argument: one service at a time owns the hook.
std::atomic<Win32HotkeyService::State*> active_state {nullptr};

LRESULT CALLBACK keyboard_hook(int code, WPARAM message, LPARAM data)
{
    // Other codes must be handed on without being looked at. A nonzero result ends the event here,
    // so that neither later hooks nor the focused program receive it.
    if (code == HC_ACTION) {
        if (auto* state = active_state.load())
            if (state->on_key(message, *reinterpret_cast<KBDLLHOOKSTRUCT const*>(data)))
                return 1;
    }
    return CallNextHookEx(nullptr, code, message, data);
}

}

std::expected<std::shared_ptr<Win32HotkeyService>, std::string> Win32HotkeyService::create(hotkey::ShortcutHandler handler)
{
    auto state = std::make_unique<State>();
    state->handler = std::move(handler);
    State* expected_none = nullptr;
    // Claims the single slot before the thread starts, so a second service fails here without
    // touching the first, and the first key event already finds its state.
    if (!active_state.compare_exchange_strong(expected_none, state.get()))
        return std::unexpected(std::string("the keyboard hook is already installed"));

    // An empty string reports success and any other text is the error. Waiting for it lets create
    // return the reason when the hook cannot be installed.
    std::promise<std::string> started;
    auto result = started.get_future();
    state->thread = std::thread([s = state.get(), &started] {
        MSG message;
        // Makes the thread's message queue before anyone posts to it.
        PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        s->thread_id = GetCurrentThreadId();
        s->hook = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook, GetModuleHandleW(nullptr), 0);
        if (s->hook == nullptr) {
            started.set_value(fmt::format("cannot install the keyboard hook (Windows error {})", GetLastError()));
            return;
        }
        started.set_value({});
        // Windows calls a low-level hook on the thread that installed it, while that thread waits
        // for messages, so the hook works only as long as this loop runs. WM_QUIT makes
        // GetMessageW return 0 and an error makes it return -1; both end the loop.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        UnhookWindowsHookEx(s->hook);
    });
    if (auto error = result.get(); !error.empty()) {
        // The thread has to be joined before its std::thread is destroyed, or the program
        // terminates. The slot is then given back so that a later create can try again.
        state->thread.join();
        active_state = nullptr;
        return std::unexpected(std::move(error));
    }
    return std::shared_ptr<Win32HotkeyService>(new Win32HotkeyService(std::move(state)));
}

Win32HotkeyService::Win32HotkeyService(std::unique_ptr<State> state) : m_state(std::move(state)) {}

Win32HotkeyService::~Win32HotkeyService()
{
    // WM_QUIT ends the message loop, and the thread removes the hook itself. After the join no
    // hook call can be using the state, so the pointer is cleared and the state freed only then.
    PostThreadMessageW(m_state->thread_id, WM_QUIT, 0, 0);
    m_state->thread.join();
    active_state = nullptr;
}

std::expected<void, hotkey::ShortcutRefusal> Win32HotkeyService::register_shortcut(Shortcut const& shortcut)
{
    // A keyboard hook sees every key, so no other program can take a combination from it.
    if (scan_code(shortcut.key) == 0)
        return std::unexpected(hotkey::ShortcutRefusal {hotkey::ShortcutRefusal::Reason::Failed,
            fmt::format("{} has no key on a Windows keyboard", hotkey::describe(shortcut))});
    std::lock_guard lock(m_state->mutex);
    // Registering the same shortcut again succeeds and leaves the list as it was.
    if (std::find(m_state->shortcuts.begin(), m_state->shortcuts.end(), shortcut) == m_state->shortcuts.end())
        m_state->shortcuts.push_back(shortcut);
    return {};
}

std::expected<void, std::string> Win32HotkeyService::unregister_all()
{
    // A shortcut that is down at this moment still gets its Released, from the copy in `pressed`.
    std::lock_guard lock(m_state->mutex);
    m_state->shortcuts.clear();
    return {};
}

}
