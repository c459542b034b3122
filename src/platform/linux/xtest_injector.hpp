#pragma once

#include "platform/input_injector.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct xcb_connection_t;

namespace sayo::platform::linux_x11 {

// Synthesised input through the XTest extension, over an XCB connection of its own (protocol
// errors come back as values; no process-wide Xlib error handler is touched).
//
// Every character is typed on a spare keycode (one without symbols in the current map) bound to
// that character's keysym in every group and level, so any code point, emoji included, comes
// out the same whatever layout, group or Shift state is active. A client reads the new mapping
// lazily, when it handles the next key event, so a keycode is never rebound until the keys
// sent on it have had time to be handled; the bindings are undone when the injector goes.
class XTestInjector final : public InputInjector {
public:
    static std::expected<std::unique_ptr<InputInjector>, std::string> create();
    // Opens an injector ahead of use and keeps it (replacing one kept before), so that the next
    // `take` need not wait for the connection and the keyboard map: the first character of a
    // dictation then goes out as soon as its text is known.
    static void prepare();
    // The injector `prepare` kept (its map read again when the map changed since), or a new one.
    static std::expected<std::unique_ptr<InputInjector>, std::string> take();
    ~XTestInjector() override;
    XTestInjector(XTestInjector const&) = delete;
    XTestInjector& operator=(XTestInjector const&) = delete;

    std::expected<void, std::string> text(std::string_view utf8) override;
    std::expected<void, std::string> key(Key key, KeyDirection direction) override;
    InjectedPart failed_part() const override { return m_failed; }

private:
    explicit XTestInjector(xcb_connection_t* connection) : m_connection(connection) {}

    std::expected<void, std::string> load_keyboard_mapping();
    // Whether the map changed (a MappingNotify came) since it was read; reads it again if so.
    std::expected<void, std::string> reload_mapping_if_changed();
    std::expected<std::uint8_t, std::string> bound_keycode(std::uint32_t keysym);
    std::expected<void, std::string> set_keysym(std::uint8_t keycode, std::uint32_t keysym);
    // The keycode whose first, unshifted symbol is `keysym` in the current map, if any.
    std::uint8_t existing_keycode(std::uint32_t keysym) const;
    // Sends the press and/or release and waits for the server's word on each. When the
    // connection breaks meanwhile, or a press went through without its release (the key stays
    // down and may repeat), what the target got is not known: `m_failed.unknown` says so.
    std::expected<void, std::string> fake(std::uint8_t keycode, KeyDirection direction);
    // Waits until the target can be assumed to have handled what was sent.
    void settle();
    // Before the first key we send: waits (up to a second) until the user has let go of the
    // hotkey's key, whose grab would take our keys, and holds no modifier, then releases whatever
    // is still held, so our keys reach the focused program and never combine with the hotkey's
    // Ctrl into shortcuts (Ctrl+W would close the user's tab).
    std::expected<void, std::string> clear_held_modifiers();
    // Keycodes of the modifier keys that are down now.
    std::expected<std::vector<std::uint8_t>, std::string> held_modifier_keys();

    xcb_connection_t* m_connection;
    std::uint8_t m_min_keycode {0};
    std::uint8_t m_keysyms_per_keycode {0};
    std::vector<std::uint32_t> m_keysyms;
    std::vector<std::uint8_t> m_spare;
    std::map<std::uint32_t, std::uint8_t> m_bound;
    bool m_modifiers_cleared {false};
    bool m_typed_any {false};
    InjectedPart m_failed;
};

}
