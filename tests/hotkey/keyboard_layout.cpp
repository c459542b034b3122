/*
 * Changes the keyboard of an X display and looks up key codes on it. Setting a layout compiles it
 * locally with xkbcommon, flattens it into a core keysym table, sends that to the server and then
 * locks the wanted group. Looking up a key reads the server's current keymap instead. Both open a
 * connection for the one call and throw std::runtime_error on failure.
 */
#include "hotkey/keyboard_layout.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>
#include <xcb/xcb.h>
// xcb's XKB header names a member "explicit", a keyword in C++.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace sayo::test {

namespace {

// Owns an xcb connection with the XKB extension set up, which the group lock and the xkb_x11 calls
// below depend on.
struct Connection {
    explicit Connection(std::string const& display) : c(xcb_connect(display.c_str(), nullptr))
    {
        if (xcb_connection_has_error(c))
            throw std::runtime_error("cannot open display " + display);
        if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
            throw std::runtime_error("no XKB on " + display);
    }
    ~Connection() { xcb_disconnect(c); }
    xcb_connection_t* c;
};

struct Context {
    Context() : ctx(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {}
    ~Context() { xkb_context_unref(ctx); }
    xkb_context* ctx;
};

}

void set_keyboard_layout(std::string const& display, std::string const& layouts, unsigned active_group)
{
    Context context;
    xkb_rule_names names {"evdev", "pc105", layouts.c_str(), "", ""};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(xkb_keymap_new_from_names(context.ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
    if (!keymap)
        throw std::runtime_error("cannot compile the layout " + layouts);

    Connection x(display);
    auto const* setup = xcb_get_setup(x.c);
    xcb_keycode_t const first = setup->min_keycode;
    xcb_keycode_t const last = setup->max_keycode;
    auto const groups = xkb_keymap_num_layouts(keymap.get());
    // Two levels, plain and shifted, for each group: \"us,ru\" gives 4 symbols per key.
    auto const per_key = static_cast<std::uint8_t>(2 * groups);

    // Core layout: group 1 level 1, level 2, group 2 level 1, level 2, …
    std::vector<xcb_keysym_t> syms;
    // The counter is wider than a key code on purpose: with last at 255, an 8-bit counter would
    // wrap to 0 and the loop would never end.
    for (unsigned code = first; code <= last; ++code) {
        for (xkb_layout_index_t g = 0; g < groups; ++g) {
            for (xkb_level_index_t level = 0; level < 2; ++level) {
                xkb_keysym_t const* s = nullptr;
                // A key with fewer layouts than the keymap repeats its last one, so a key defined
                // once carries the same symbols in both groups of \"us,ru\".
                auto layout = std::min<xkb_layout_index_t>(g, xkb_keymap_num_layouts_for_key(keymap.get(), code) - 1);
                int n = xkb_keymap_key_get_syms_by_level(keymap.get(), code, layout, level, &s);
                // Pushes 0 (NoSymbol) for an empty level, because the request needs exactly
                // per_key entries for each key code; a skipped one would shift the symbols of the
                // keys after it.
                syms.push_back(n > 0 ? s[0] : 0);
            }
        }
    }
    // With key codes 8 to 255 this sends 248 keys. The checked form waits for the server's answer,
    // so the mapping is in place before the group is locked.
    auto cookie = xcb_change_keyboard_mapping_checked(x.c, static_cast<std::uint8_t>(last - first + 1), first, per_key, syms.data());
    if (auto* error = xcb_request_check(x.c, cookie)) {
        std::free(error);
        throw std::runtime_error("the server refused the keyboard mapping");
    }
    // The modifier masks are 0, so locked and latched modifiers stay as they are and only the
    // group changes.
    auto lock = xcb_xkb_latch_lock_state_checked(x.c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, static_cast<std::uint8_t>(active_group), 0, 0, 0);
    if (auto* error = xcb_request_check(x.c, lock)) {
        std::free(error);
        throw std::runtime_error("the server refused the group lock");
    }
}

unsigned key_code(std::string const& display, std::string const& key_name)
{
    Connection x(display);
    Context context;
    auto device = xkb_x11_get_core_keyboard_device_id(x.c);
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_x11_keymap_new_from_device(context.ctx, x.c, device, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
    if (!keymap)
        throw std::runtime_error("cannot read the keymap of " + display);
    // XKB names belong to the key's position, so the result does not depend on the symbols the
    // current layout puts there.
    auto code = xkb_keymap_key_by_name(keymap.get(), key_name.c_str());
    if (code == XKB_KEYCODE_INVALID)
        throw std::runtime_error("no key " + key_name);
    return code;
}

}
