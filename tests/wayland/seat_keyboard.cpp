/*
 * Acts as a second keyboard on the compositor's seat by speaking the virtual-keyboard protocol as
 * a Wayland client of its own. The constructor connects, binds the seat and the keyboard manager
 * from the registry, compiles the requested layout and uploads it; the protocol wants that keymap
 * before any key is sent. Holding and releasing Control then send a key event together with the
 * modifier state, and a round trip makes the compositor process both before the call returns.
 */
#include "wayland/seat_keyboard.hpp"

#include "virtual_keyboard_protocol.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace sayo::test {

namespace {

// An evdev code, as the protocol's key request expects; in the XKB keymap the same key is 8
// higher, keycode 37.
constexpr std::uint32_t evdev_left_ctrl = 29;

std::uint32_t now_ms()
{
    // The protocol carries 32-bit milliseconds, so the value wraps after about 49.7 days of clock
    // time.
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

}

struct SeatKeyboard::State {
    wl_display* display {nullptr};
    wl_registry* registry {nullptr};
    wl_seat* seat {nullptr};
    zwp_virtual_keyboard_manager_v1* manager {nullptr};
    zwp_virtual_keyboard_v1* keyboard {nullptr};
    // The modifiers request takes a bit mask, not an index: a Control modifier at index 2 gives 1
    // << 2 = 4.
    std::uint32_t control_mask {0};
};

SeatKeyboard::SeatKeyboard(std::string const& layout) : m_state(std::make_unique<State>())
{
    auto& s = *m_state;
    s.display = wl_display_connect(nullptr);
    if (s.display == nullptr)
        throw std::runtime_error("cannot connect to the Wayland display");
    s.registry = wl_display_get_registry(s.display);
    // Static because libwayland keeps the pointer to the listener instead of copying it.
    static wl_registry_listener const listener {
        .global = [](void* data, wl_registry* registry, std::uint32_t name, char const* interface, std::uint32_t) {
            auto& st = *static_cast<State*>(data);
            if (std::string_view(interface) == wl_seat_interface.name && st.seat == nullptr)
                st.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            else if (std::string_view(interface) == zwp_virtual_keyboard_manager_v1_interface.name)
                st.manager = static_cast<zwp_virtual_keyboard_manager_v1*>(wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        },
        .global_remove = [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry_add_listener(s.registry, &listener, &s);
    // The globals arrive as events, so seat and manager stay null until this round trip has
    // dispatched them.
    wl_display_roundtrip(s.display);
    if (s.seat == nullptr || s.manager == nullptr)
        throw std::runtime_error("the compositor offers no seat or no virtual keyboard");

    // Ignores the XKB_DEFAULT_* variables, so the environment cannot change the layout the test
    // asked for.
    auto* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    xkb_rule_names names {.rules = "evdev", .model = "pc105", .layout = layout.c_str(), .variant = nullptr, .options = nullptr};
    auto* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr)
        throw std::runtime_error("the layout " + layout + " does not compile");
    s.control_mask = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    // The size sent with the keymap counts the terminating NUL.
    auto const size = std::strlen(text) + 1;
    int fd = memfd_create("test-keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text, size) != static_cast<ssize_t>(size))
        throw std::runtime_error("cannot write the keymap");
    std::free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);

    s.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(s.manager, s.seat);
    zwp_virtual_keyboard_v1_keymap(s.keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
    // libwayland duplicated the descriptor when it queued the request, so this copy can go before
    // the compositor reads the keymap.
    close(fd);
    // A protocol error surfaces here as -1, since the requests above return no result of their
    // own.
    if (wl_display_roundtrip(s.display) < 0)
        throw std::runtime_error("the compositor refused the test's keyboard");
}

SeatKeyboard::~SeatKeyboard()
{
    auto& s = *m_state;
    if (s.keyboard != nullptr)
        zwp_virtual_keyboard_v1_destroy(s.keyboard);
    if (s.manager != nullptr)
        zwp_virtual_keyboard_manager_v1_destroy(s.manager);
    if (s.seat != nullptr)
        wl_seat_destroy(s.seat);
    if (s.registry != nullptr)
        wl_registry_destroy(s.registry);
    if (s.display != nullptr) {
        // Pushes the queued destroy requests out and waits for them to be handled before the
        // connection closes.
        wl_display_roundtrip(s.display);
        wl_display_disconnect(s.display);
    }
}

void SeatKeyboard::hold_control()
{
    auto& s = *m_state;
    zwp_virtual_keyboard_v1_key(s.keyboard, now_ms(), evdev_left_ctrl, WL_KEYBOARD_KEY_STATE_PRESSED);
    // The key event does not set the modifiers for a virtual keyboard; without this request
    // programs would see the key go down but no Control state.
    zwp_virtual_keyboard_v1_modifiers(s.keyboard, s.control_mask, 0, 0, 0);
    wl_display_roundtrip(s.display);
}

void SeatKeyboard::release_control()
{
    auto& s = *m_state;
    zwp_virtual_keyboard_v1_key(s.keyboard, now_ms(), evdev_left_ctrl, WL_KEYBOARD_KEY_STATE_RELEASED);
    // A zero mask clears the Control bit set by hold_control().
    zwp_virtual_keyboard_v1_modifiers(s.keyboard, 0, 0, 0, 0);
    wl_display_roundtrip(s.display);
}

}
