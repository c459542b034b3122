#include "platform/linux/xtest_injector.hpp"

#include "core/log.hpp"
#include "platform/linux/grabbed_keys.hpp"
#include "platform/linux/prepared_injector.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <thread>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace sayo::platform::linux_x11 {

namespace {

using namespace std::chrono_literals;

// A pause after each character keeps slow targets from being flooded.
constexpr auto key_pause = 1ms;
// How long the target gets to handle the keys sent before their keycodes change meaning.
constexpr auto settle_time = 300ms;
// How long the user gets to let go of the hotkey (its key and its modifiers) before we release
// them ourselves.
constexpr auto modifier_wait = 1000ms;
// Short: the first character waits on this poll once the user lets go of the shortcut.
constexpr auto modifier_poll = 2ms;

constexpr std::uint32_t keysym_shift_l = 0xffe1;
constexpr std::uint32_t keysym_control_l = 0xffe3;
constexpr std::uint32_t keysym_return = 0xff0d;
constexpr std::uint32_t keysym_tab = 0xff09;

// Latin-1 characters have their own keysyms; every other code point has the Unicode form.
std::uint32_t keysym_for(char32_t c)
{
    // Tab lies outside both printable ranges below, so it is mapped first. Of the rest, U+00E9
    // stays 0xE9, while U+20AC becomes 0x010020AC.
    if (c == U'\t')
        return keysym_tab;
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff))
        return c;
    return 0x01000000u | static_cast<std::uint32_t>(c);
}

// Code points of UTF-8 text with the offset each starts at; a malformed byte stands for U+FFFD.
std::vector<std::pair<char32_t, std::size_t>> code_points(std::string_view s)
{
    std::vector<std::pair<char32_t, std::size_t>> out;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
        if (n == 0 || i + n > s.size()) {
            out.emplace_back(0xFFFD, i);
            ++i;
            continue;
        }
        char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
        for (std::size_t k = 1; k < n; ++k)
            c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.emplace_back(c, i);
        i += n;
    }
    return out;
}

// Takes ownership of the error and frees it, so a caller must not touch the pointer afterwards.
std::string describe(xcb_generic_error_t* error)
{
    auto text = fmt::format("X error {} (request {})", error->error_code, error->major_code);
    std::free(error);
    return text;
}

}

std::expected<std::unique_ptr<InputInjector>, std::string> XTestInjector::create()
{
    char const* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return std::unexpected("no X display (DISPLAY is not set)");
    // With null arguments XCB reads DISPLAY itself; the variable fetched above serves the early
    // check and the messages.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // The injector owns the connection before it is checked, because XCB returns an object even on
    // failure and it must still be disconnected. Every early return below relies on this.
    std::unique_ptr<XTestInjector> injector(new XTestInjector(connection));
    if (xcb_connection_has_error(connection))
        return std::unexpected(fmt::format("cannot open X display {}", display));
    auto const* xtest = xcb_get_extension_data(connection, &xcb_test_id);
    if (xtest == nullptr || !xtest->present)
        return std::unexpected(fmt::format("the X server on {} has no XTest extension", display));
    if (auto loaded = injector->load_keyboard_mapping(); !loaded)
        return std::unexpected(loaded.error());
    return std::unique_ptr<InputInjector>(std::move(injector));
}

namespace {

// A kept injector older than this is opened afresh (whatever it read may be long out of date).
PreparedInjector& prepared()
{
    static PreparedInjector kept(std::chrono::seconds(120));
    return kept;
}

}

void XTestInjector::prepare()
{
    if (auto opened = prepared().prepare(create); !opened)
        log().debug("Could not open keyboard output ahead: {}", opened.error());
}

std::expected<std::unique_ptr<InputInjector>, std::string> XTestInjector::take()
{
    if (auto injector = prepared().take()) {
        auto& x = static_cast<XTestInjector&>(*injector);
        if (!xcb_connection_has_error(x.m_connection) && x.reload_mapping_if_changed())
            return injector;
    }
    return create();
}

std::expected<void, std::string> XTestInjector::reload_mapping_if_changed()
{
    bool changed = false;
    // Drains all queued events, freeing each. The mask strips the top bit, which marks events sent
    // by another client.
    while (auto* event = xcb_poll_for_event(m_connection)) {
        changed = changed || (event->response_type & 0x7f) == XCB_MAPPING_NOTIFY;
        std::free(event);
    }
    if (!changed)
        return {};
    // Loading appends to `m_spare`, so the old list must go first or keycodes would be listed
    // twice.
    m_keysyms.clear();
    m_spare.clear();
    return load_keyboard_mapping();
}

XTestInjector::~XTestInjector()
{
    // An injector that bound nothing skips this and closes without delay. Otherwise the wait comes
    // first: emptying a keycode too early could make the target read its last characters as
    // nothing.
    if (!m_bound.empty() && !xcb_connection_has_error(m_connection)) {
        settle();
        for (auto const& [keysym, keycode] : m_bound)
            (void)set_keysym(keycode, 0);
        // A round trip, so the restored map is in place before the connection closes.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    xcb_disconnect(m_connection);
}

std::expected<void, std::string> XTestInjector::load_keyboard_mapping()
{
    auto const* setup = xcb_get_setup(m_connection);
    m_min_keycode = setup->min_keycode;
    auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_get_keyboard_mapping_reply(m_connection, xcb_get_keyboard_mapping(m_connection, m_min_keycode, count), &error);
    if (reply == nullptr)
        return std::unexpected(error ? describe(error) : "cannot read the keyboard mapping");
    m_keysyms_per_keycode = reply->keysyms_per_keycode;
    auto const* syms = xcb_get_keyboard_mapping_keysyms(reply);
    // A flat table with one row per keycode. With a lowest keycode of 8 and 7 symbols per keycode,
    // keycode 10 starts at index 14.
    m_keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
    std::free(reply);
    for (std::size_t k = 0; k < count; ++k) {
        bool empty = true;
        for (std::size_t s = 0; s < m_keysyms_per_keycode; ++s)
            empty = empty && m_keysyms[k * m_keysyms_per_keycode + s] == 0;
        if (empty)
            m_spare.push_back(static_cast<std::uint8_t>(m_min_keycode + k));
    }
    if (m_spare.empty())
        return std::unexpected("the keyboard map has no free keycode to type with");
    return {};
}

// Looks only at the first column, so a symbol reached through Shift is not found. Bindings made by
// `set_keysym` are not entered in this table either. 0 means none, as X keycodes start at 8.
std::uint8_t XTestInjector::existing_keycode(std::uint32_t keysym) const
{
    for (std::size_t k = 0; m_keysyms_per_keycode > 0 && k * m_keysyms_per_keycode < m_keysyms.size(); ++k)
        if (m_keysyms[k * m_keysyms_per_keycode] == keysym)
            return static_cast<std::uint8_t>(m_min_keycode + k);
    return 0;
}

std::expected<void, std::string> XTestInjector::set_keysym(std::uint8_t keycode, std::uint32_t keysym)
{
    // Fills every column of the keycode with the same symbol; a keysym of 0 empties it. The
    // checked request waits for the server's answer, so the new mapping is in place before a key
    // is sent on it.
    std::vector<xcb_keysym_t> syms(m_keysyms_per_keycode, keysym);
    auto cookie = xcb_change_keyboard_mapping_checked(m_connection, 1, keycode, m_keysyms_per_keycode, syms.data());
    if (auto* error = xcb_request_check(m_connection, cookie))
        return std::unexpected(describe(error));
    return {};
}

std::expected<std::uint8_t, std::string> XTestInjector::bound_keycode(std::uint32_t keysym)
{
    if (auto it = m_bound.find(keysym); it != m_bound.end())
        return it->second;
    // The number of bindings doubles as the index of the next spare keycode, so entries must be
    // added one at a time and cleared together. With 3 spare keycodes, a fourth distinct character
    // waits, clears the table and takes the first keycode again; a repeated character reuses its
    // binding.
    if (m_bound.size() == m_spare.size()) {
        // Every spare keycode is in use: wait for the target to catch up, then start over.
        settle();
        m_bound.clear();
    }
    auto keycode = m_spare[m_bound.size()];
    if (auto set = set_keysym(keycode, keysym); !set)
        return std::unexpected(set.error());
    // Recorded only after the server accepted it, so a failed binding leaves the same keycode next
    // in line.
    m_bound.emplace(keysym, keycode);
    return keycode;
}

std::expected<void, std::string> XTestInjector::fake(std::uint8_t keycode, KeyDirection direction)
{
    auto send = [&](std::uint8_t type) -> std::expected<void, std::string> {
        auto cookie = xcb_test_fake_input_checked(m_connection, type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        // An error means the server refused the request; no answer at all (the connection
        // broke) leaves open whether it was carried out.
        if (auto* error = xcb_request_check(m_connection, cookie))
            return std::unexpected(describe(error));
        if (xcb_connection_has_error(m_connection)) {
            m_failed.unknown = true;
            return std::unexpected(std::string("the connection to the X server broke"));
        }
        return {};
    };
    if (direction != KeyDirection::Release)
        if (auto r = send(XCB_KEY_PRESS); !r)
            return r;
    if (direction != KeyDirection::Press)
        if (auto r = send(XCB_KEY_RELEASE); !r) {
            m_failed.unknown = m_failed.unknown || direction == KeyDirection::Click;
            return r;
        }
    return {};
}

void XTestInjector::settle()
{
    // The reply proves the server has handled the earlier requests. It says nothing of the target
    // program, hence the sleep on top.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    std::this_thread::sleep_for(settle_time);
}

std::expected<std::vector<std::uint8_t>, std::string> XTestInjector::held_modifier_keys()
{
    xcb_generic_error_t* error = nullptr;
    auto* mapping = xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), &error);
    if (mapping == nullptr)
        return std::unexpected(error ? describe(error) : "cannot read the modifier mapping");
    auto* keymap = xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), &error);
    if (keymap == nullptr) {
        std::free(mapping);
        return std::unexpected(error ? describe(error) : "cannot read the keyboard state");
    }
    std::vector<std::uint8_t> held;
    auto const* codes = xcb_get_modifier_mapping_keycodes(mapping);
    auto const count = xcb_get_modifier_mapping_keycodes_length(mapping);
    // The list holds eight equal groups, padded with 0. At 4 keycodes per modifier, indices 4 to 7
    // belong to Lock. The keymap has one bit per keycode: 37 is bit 5 of byte 4.
    for (int i = 0; i < count; ++i) {
        auto code = codes[i];
        // Caps Lock (the second of the eight modifiers) locks rather than combines; leave it.
        bool const lock = i / std::max(1, int(mapping->keycodes_per_modifier)) == 1;
        if (code != 0 && !lock && (keymap->keys[code / 8] & (1u << (code % 8))) != 0)
            held.push_back(code);
    }
    std::free(keymap);
    std::free(mapping);
    return held;
}

std::expected<void, std::string> XTestInjector::clear_held_modifiers()
{
    if (m_modifiers_cleared)
        return {};
    m_modifiers_cleared = true;
    auto const until = std::chrono::steady_clock::now() + modifier_wait;
    // First the shortcut's own key: while it is down the hotkey's grab takes every key we send
    // (a toggle press stops the dictation with the key still down). Releasing it ourselves ends
    // the grab; the server handles that before the keys we send after it.
    auto const grabbed = grabbed_keys().wait_released(until);
    for (auto code : grabbed) {
        log().debug("The hotkey's key is still held; releasing it so that the keys reach the focused program");
        if (auto released = fake(code, KeyDirection::Release); !released)
            return released;
    }
    while (true) {
        auto held = held_modifier_keys();
        if (!held)
            return std::unexpected(held.error());
        if (held->empty()) {
            if (auto const waited = std::chrono::steady_clock::now() - (until - modifier_wait); waited >= modifier_poll)
                log().debug("Waited {} ms for the shortcut's keys to be let go",
                    std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
            return {};
        }
        if (std::chrono::steady_clock::now() >= until) {
            for (auto code : *held)
                if (auto released = fake(code, KeyDirection::Release); !released)
                    return released;
            return {};
        }
        std::this_thread::sleep_for(modifier_poll);
    }
}

std::expected<void, std::string> XTestInjector::text(std::string_view utf8)
{
    m_failed = {};
    if (auto cleared = clear_held_modifiers(); !cleared)
        return cleared;
    for (auto const& [c, offset] : code_points(utf8)) {
        m_failed.sent = offset;
        auto keycode = bound_keycode(keysym_for(c));
        if (!keycode)
            return std::unexpected(keycode.error());
        if (auto typed = fake(*keycode, KeyDirection::Click); !typed)
            return typed;
        if (!m_typed_any) {
            m_typed_any = true;
            log().debug("First character's keys sent");
        }
        std::this_thread::sleep_for(key_pause);
    }
    return {};
}

std::expected<void, std::string> XTestInjector::key(Key key, KeyDirection direction)
{
    m_failed = {};
    if (auto cleared = clear_held_modifiers(); !cleared)
        return cleared;
    std::uint32_t keysym = 0;
    switch (key.kind) {
    case Key::Kind::Shift: keysym = keysym_shift_l; break;
    case Key::Kind::Control: keysym = keysym_control_l; break;
    case Key::Kind::Return: keysym = keysym_return; break;
    case Key::Kind::Character: keysym = keysym_for(key.character); break;
    }
    // Shortcut letters and the modifiers use their own keys when the map has them (programs
    // match shortcuts by key as well as by symbol); a letter the layout lacks is bound.
    std::uint8_t keycode = existing_keycode(keysym);
    if (keycode == 0) {
        if (key.kind == Key::Kind::Shift || key.kind == Key::Kind::Control)
            return std::unexpected(fmt::format("the keyboard map has no key for keysym 0x{:x}", keysym));
        auto bound = bound_keycode(keysym);
        if (!bound)
            return std::unexpected(bound.error());
        keycode = *bound;
    }
    return fake(keycode, direction);
}

}
