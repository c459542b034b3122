#pragma once

#include "platform/input_injector.hpp"

#include <chrono>
#include <memory>
#include <set>

namespace sayo::platform::linux_x11 {

struct VirtualKeyboardConnection;

// Whether the Wayland compositor of this session (WAYLAND_DISPLAY) offers the virtual-keyboard
// protocol (sway and the other wlroots compositors do; GNOME and KDE do not). Asked once per
// display and then remembered; false without a Wayland display or when it cannot be reached.
bool virtual_keyboard_offered();

// Synthesised input on Wayland through the compositor's virtual-keyboard protocol, over a Wayland
// connection of its own (GDK's, if any, stays untouched).
//
// The keyboard types with the user's layout (the seat keyboard's keymap) plus, on keys the layout
// leaves free, whatever characters the text needs besides, so every code point comes out the same
// whatever the layout. The compositor keeps each keyboard's modifiers apart, so the user's held
// Ctrl does not combine with our keys; there is no global keyboard state to wait on either, so
// the first key goes out no sooner than a fixed settle after the keyboard appeared (it is opened
// when the recording stops, that is when the hotkey is let go). The settle also covers the
// programs' own set-up of a keyboard that has just appeared, before which a key is lost.
class VirtualKeyboardInjector final : public InputInjector {
public:
    static std::expected<std::unique_ptr<InputInjector>, std::string> create();
    // Opens a keyboard ahead of use and keeps it (replacing one kept before), so that the settle
    // after it appears has passed by the time the text is known.
    static void prepare();
    // The keyboard `prepare` kept while its connection is sound, or a new one.
    static std::expected<std::unique_ptr<InputInjector>, std::string> take();
    ~VirtualKeyboardInjector() override;
    VirtualKeyboardInjector(VirtualKeyboardInjector const&) = delete;
    VirtualKeyboardInjector& operator=(VirtualKeyboardInjector const&) = delete;

    std::expected<void, std::string> text(std::string_view utf8) override;
    std::expected<void, std::string> key(Key key, KeyDirection direction) override;
    InjectedPart failed_part() const override { return m_failed; }

private:
    explicit VirtualKeyboardInjector(std::unique_ptr<VirtualKeyboardConnection> connection);

    // Uploads the keymap when keys were bound since, then presses and releases each keycode.
    std::expected<void, std::string> click_all(std::vector<std::uint32_t> const& keycodes);
    std::expected<void, std::string> send_key(std::uint32_t keycode, bool pressed);
    std::expected<void, std::string> upload_keymap_if_changed();
    std::expected<void, std::string> flush();
    // Waits for the compositor to have handled everything sent; reports a protocol error.
    std::expected<void, std::string> sync();
    void wait_until_ready();
    bool alive();

    std::unique_ptr<VirtualKeyboardConnection> m_connection;
    std::chrono::steady_clock::time_point m_ready_at;
    std::set<std::uint32_t> m_pressed;
    // Keys were handed to the connection since the compositor last confirmed it handled
    // everything sent.
    bool m_unconfirmed {false};
    InjectedPart m_failed;
    std::uint32_t m_modifiers {0};
    bool m_keymap_changed {true};
};

}
