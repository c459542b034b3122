/*
 * Turns passive key grabs on the X root window into pressed and released reports for a handler.
 * create() opens a connection, sets up XKB and starts one thread in run(), which sleeps in poll()
 * and hands each event to dispatch(). Callers' threads send grab and ungrab requests on the same
 * connection and share the list of grabs with the X thread under a mutex. Checking those requests
 * can pull key events off the socket, so the callers then wake the X thread through an eventfd.
 * ~State joins the thread before it closes anything the thread uses.
 */
#include "platform/linux/x11_hotkey.hpp"

#include "core/log.hpp"
#include "platform/linux/grabbed_keys.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xcb/xcb.h>
// xcb's XKB header names a member "explicit", a keyword in C++.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace sayo::platform::linux_x11 {

using hotkey::Key;
using hotkey::KeyEvent;
using hotkey::Modifier;
using hotkey::Shortcut;

namespace {

// XKB key names of the US positions, indexed by hotkey::Key. Keymaps built from the usual rules
// define these names (or aliases to them) whatever the layout is, so the shortcut is found by
// position: Ctrl+/ stays on the key right of the period key when a Russian layout is active.
constexpr std::array<char const*, 74> key_positions {
    "AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08", "AC07", "AC08", "AC09", "AB07", // A–M
    "AB06", "AD09", "AD10", "AD01", "AD04", "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01", // N–Z
    "AE10", "AE01", "AE02", "AE03", "AE04", "AE05", "AE06", "AE07", "AE08", "AE09", // 0–9
    "FK01", "FK02", "FK03", "FK04", "FK05", "FK06", "FK07", "FK08", "FK09", "FK10", "FK11", "FK12",
    "SPCE", "TAB", "RTRN", "BKSP", "ESC", "DELE", "INS", "HOME", "END", "PGUP", "PGDN",
    "UP", "DOWN", "LEFT", "RGHT",
    "AB10", "BKSL", "AB08", "AB09", "AC11", "AC10", "AE11", "AE12", "TLDE", "AD11", "AD12",
};
// Catches a Key added or removed without resizing the table. It compares sizes only, so a new
// key's position name must also be put at the index of its enumerator.
static_assert(key_positions.size() == std::to_underlying(Key::BracketRight) + 1);

// XCB allocates replies with malloc, so they need free() rather than delete.
template<typename T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template<typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

// One deleter for both xkbcommon types, chosen by overload. Both objects are reference-counted, so
// a reference is dropped instead of freeing the memory.
struct KeymapDeleter {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};

// Where the modifiers sit in this server's modifier map.
struct ModifierMasks {
    std::uint16_t alt {XCB_MOD_MASK_1};
    std::uint16_t super {XCB_MOD_MASK_4};
    std::uint16_t num_lock {XCB_MOD_MASK_2};
    // Zero means that no modifier carries Scroll Lock; OR-ing it into a state changes nothing.
    std::uint16_t scroll_lock {0};
};

// One registered shortcut: its key code and the modifier states it was grabbed with.
struct Grab {
    Shortcut shortcut;
    xcb_keycode_t keycode;
    std::uint16_t modifiers;
    // The exact states the server was asked for: `modifiers` with each distinct combination of the
    // lock masks. dispatch() compares against these, and ungrabbing has to name the same states
    // again.
    std::vector<std::uint16_t> variants;
};

}

struct X11HotkeyService::State {
    xcb_connection_t* connection {nullptr};
    xcb_window_t root {0};
    int wake_fd {-1};
    hotkey::ShortcutHandler handler;
    std::unique_ptr<xkb_context, KeymapDeleter> xkb;
    int32_t keyboard {-1};

    std::mutex mutex; // guards `grabs` (commands come from other threads)
    std::vector<Grab> grabs;

    // The X thread's own: the key code whose press was reported and whose release is awaited.
    std::optional<std::pair<xcb_keycode_t, Shortcut>> down;
    // Started last in create(), because run() uses the connection and wake_fd from its first step.
    std::jthread thread;

    // Also cleans up after a create() that failed half-way, hence the test on each member. The
    // stop request has to come before wake(): a thread woken first could find no stop and go back
    // into an endless poll(). Since it joins the X thread, the destructor must not run on that
    // thread, for instance from inside the handler.
    ~State()
    {
        if (thread.joinable()) {
            thread.request_stop();
            wake();
            thread.join();
        }
        // The grab goes with the connection.
        if (down)
            grabbed_keys().released(down->first);
        if (wake_fd >= 0)
            ::close(wake_fd);
        if (connection)
            xcb_disconnect(connection);
    }

    void wake() const
    {
        std::uint64_t one = 1;
        // The write can fail for a full counter, but then the descriptor is already readable and
        // the thread wakes anyway, so the result is ignored.
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
    }

    // Reads the map afresh on each call, so a registration resolves its key against the keymap the
    // server has at that moment.
    std::expected<std::unique_ptr<xkb_keymap, KeymapDeleter>, std::string> keymap() const
    {
        std::unique_ptr<xkb_keymap, KeymapDeleter> map(
            xkb_x11_keymap_new_from_device(xkb.get(), connection, keyboard, XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (!map)
            return std::unexpected("cannot read the keyboard map from the X server");
        return map;
    }

    // Looks up which of Mod1 to Mod5 carries Alt, Super, Num Lock and Scroll Lock by going through
    // the keys bound to each modifier. For Alt, Super and Num Lock the lowest modifier wins; for
    // Scroll Lock the last one found does. A role that no key fills, or a failed request, leaves
    // the default mask.
    ModifierMasks modifier_masks(xkb_keymap* map) const
    {
        ModifierMasks masks;
        XcbReply<xcb_get_modifier_mapping_reply_t> reply(xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
        if (!reply)
            return masks;
        auto const* codes = xcb_get_modifier_mapping_keycodes(reply.get());
        int const per = reply->keycodes_per_modifier;
        bool found_alt = false;
        bool found_super = false;
        bool found_num = false;
        // Mod1 … Mod5 only; Shift, Lock and Control are fixed.
        for (int mod = 3; mod < 8; ++mod) {
            // The reply is a flat table with `per` slots for each of the eight modifiers, and the
            // row number is also the bit number. With per = 4, Mod4 is row 6: its slots start at
            // index 24 and its mask is 1 << 6 = 64. Unused slots hold 0.
            auto const mask = static_cast<std::uint16_t>(1u << mod);
            for (int i = 0; i < per; ++i) {
                auto code = codes[mod * per + i];
                if (code == 0)
                    continue;
                for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts_for_key(map, code); ++layout) {
                    xkb_keysym_t const* syms = nullptr;
                    int n = xkb_keymap_key_get_syms_by_level(map, code, layout, 0, &syms);
                    for (int s = 0; s < n; ++s) {
                        switch (syms[s]) {
                        case XKB_KEY_Alt_L: case XKB_KEY_Alt_R:
                            if (!std::exchange(found_alt, true)) masks.alt = mask;
                            break;
                        case XKB_KEY_Super_L: case XKB_KEY_Super_R:
                            if (!std::exchange(found_super, true)) masks.super = mask;
                            break;
                        case XKB_KEY_Num_Lock:
                            if (!std::exchange(found_num, true)) masks.num_lock = mask;
                            break;
                        case XKB_KEY_Scroll_Lock:
                            masks.scroll_lock = mask;
                            break;
                        default: break;
                        }
                    }
                }
            }
        }
        return masks;
    }

    void run(std::stop_token stop);
    void dispatch(xcb_generic_event_t const* event);
};

void X11HotkeyService::State::run(std::stop_token stop)
{
    std::array<pollfd, 2> fds {{{xcb_get_file_descriptor(connection), POLLIN, 0}, {wake_fd, POLLIN, 0}}};
    while (!stop.stop_requested()) {
        // Events may already sit in the queue: another thread's request check reads the socket too.
        while (auto* event = xcb_poll_for_event(connection)) {
            dispatch(event);
            std::free(event);
        }
        // Tested after the queue is drained, so events received before the loss are still
        // reported. Clearing `down` along with the release keeps ~State from releasing the same
        // key a second time.
        if (xcb_connection_has_error(connection)) {
            log().error("Hotkey: the X connection was lost; the shortcut no longer works");
            if (down)
                grabbed_keys().released(std::exchange(down, std::nullopt)->first);
            return;
        }
        // No timeout: only X traffic, wake() or a signal ends the wait. An interrupted wait just
        // goes round the loop again, and the non-blocking wake_fd keeps the read below from
        // hanging.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(wake_fd, &count, sizeof count);
        }
    }
}

void X11HotkeyService::State::dispatch(xcb_generic_event_t const* event)
{
    // The top bit only marks events sent by another client with SendEvent; the type is in the
    // lower seven.
    auto const type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS) {
        auto const* press = reinterpret_cast<xcb_key_press_event_t const*>(event);
        // Held keys repeat as presses only (detectable auto-repeat): one report per physical press.
        if (down)
            return;
        std::optional<Shortcut> hit;
        {
            // The lock covers the search alone and is gone before the handler runs, so the handler
            // does not hold up threads that change the list. If several entries match, the last
            // one is used and the press is still reported once.
            std::lock_guard lock(mutex);
            for (auto const& grab : grabs) {
                // The low eight bits are the modifiers; above them come the mouse buttons and the
                // XKB layout group. Ctrl held with the second layout active gives 0x2004, and the
                // mask reduces it to 0x04, which the variants can match.
                bool const same_mods = std::find(grab.variants.begin(), grab.variants.end(), press->state & 0xff) != grab.variants.end();
                if (grab.keycode == press->detail && same_mods)
                    hit = grab.shortcut;
            }
        }
        if (!hit)
            return;
        // Stores a copy of the shortcut, so the release can still be reported after
        // unregister_all() has emptied the list. The key is recorded as held before the handler
        // hears of it.
        down.emplace(press->detail, *hit);
        grabbed_keys().pressed(press->detail);
        handler(*hit, KeyEvent::Pressed);
    } else if (type == XCB_KEY_RELEASE) {
        auto const* release = reinterpret_cast<xcb_key_release_event_t const*>(event);
        // Matched by key code alone: the modifiers may have gone up first.
        if (!down || down->first != release->detail)
            return;
        auto shortcut = down->second;
        down.reset();
        // The server ended the keyboard grab with this release.
        grabbed_keys().released(release->detail);
        handler(shortcut, KeyEvent::Released);
    }
}

std::expected<std::shared_ptr<X11HotkeyService>, std::string> X11HotkeyService::create(hotkey::ShortcutHandler handler, char const* display)
{
    auto state = std::make_unique<State>();
    state->handler = std::move(handler);
    // xcb_connect returns an object even on failure, so the error has to be asked for, and ~State
    // still disconnects it.
    state->connection = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(state->connection))
        return std::unexpected(fmt::format("cannot open the X display {}", display ? display : "named by DISPLAY"));
    auto const* setup = xcb_get_setup(state->connection);
    state->root = xcb_setup_roots_iterator(setup).data->root;

    // Has to precede the other XKB calls on this connection, which rely on the extension being
    // negotiated.
    if (!xkb_x11_setup_xkb_extension(state->connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return std::unexpected("the X server lacks the XKEYBOARD extension");
    state->keyboard = xkb_x11_get_core_keyboard_device_id(state->connection);
    state->xkb.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (state->keyboard < 0 || !state->xkb)
        return std::unexpected("cannot find the core keyboard");

    // Without this a held key arrives as release/press pairs, and a hold would stop and start
    // the dictation ten times a second.
    auto constexpr detectable = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    XcbReply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(state->connection,
        xcb_xkb_per_client_flags(state->connection, XCB_XKB_ID_USE_CORE_KBD, detectable, detectable, 0, 0, 0), nullptr));
    if (!flags || !(flags->value & detectable))
        log().warn("Hotkey: the X server cannot make auto-repeat detectable; holding the key may repeat it");

    state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wake_fd < 0)
        return std::unexpected("cannot create the hotkey thread's wake-up descriptor");
    // The thread keeps a plain pointer. It stays valid when the unique_ptr moves into the service,
    // because the State itself does not move.
    auto* raw = state.get();
    state->thread = std::jthread([raw](std::stop_token stop) { raw->run(stop); });
    return std::shared_ptr<X11HotkeyService>(new X11HotkeyService(std::move(state)));
}

X11HotkeyService::X11HotkeyService(std::unique_ptr<State> state) : m_state(std::move(state)) {}

// A failure here can be ignored: destroying m_state disconnects, and the server then drops the
// grabs.
X11HotkeyService::~X11HotkeyService()
{
    (void)unregister_all();
}

std::expected<void, hotkey::ShortcutRefusal> X11HotkeyService::register_shortcut(Shortcut const& shortcut)
{
    using Refusal = hotkey::ShortcutRefusal;
    auto& s = *m_state;
    auto map = s.keymap();
    if (!map)
        return std::unexpected(Refusal {Refusal::Reason::Failed, map.error()});
    auto const keycode = xkb_keymap_key_by_name(map->get(), key_positions[std::to_underlying(shortcut.key)]);
    // Core X key codes are eight bits wide, so a higher code from the keymap cannot be grabbed.
    if (keycode == XKB_KEYCODE_INVALID || keycode > 255)
        return std::unexpected(Refusal {Refusal::Reason::Failed, fmt::format("the keyboard has no {} key", hotkey::key_name(shortcut.key))});

    auto const masks = s.modifier_masks(map->get());
    std::uint16_t modifiers = 0;
    if (shortcut.modifiers.has(Modifier::Control)) modifiers |= XCB_MOD_MASK_CONTROL;
    if (shortcut.modifiers.has(Modifier::Shift)) modifiers |= XCB_MOD_MASK_SHIFT;
    if (shortcut.modifiers.has(Modifier::Alt)) modifiers |= masks.alt;
    if (shortcut.modifiers.has(Modifier::Super)) modifiers |= masks.super;

    // A grab matches the modifier state exactly, so the combination is grabbed once for every
    // state of Caps Lock, Num Lock and Scroll Lock.
    Grab grab {shortcut, static_cast<xcb_keycode_t>(keycode), modifiers, {}};
    std::array<std::uint16_t, 3> const locks {XCB_MOD_MASK_LOCK, masks.num_lock, masks.scroll_lock};
    // Each of the three bits of `subset` switches one lock on. Ctrl is 4, Caps Lock 2, Num Lock
    // usually 16; with no Scroll Lock modifier the eight subsets give 4, 6, 20 and 22, then the
    // same four again, which the search drops.
    for (unsigned subset = 0; subset < 8; ++subset) {
        std::uint16_t variant = modifiers;
        for (unsigned bit = 0; bit < 3; ++bit)
            if (subset & (1u << bit))
                variant |= locks[bit];
        if (std::find(grab.variants.begin(), grab.variants.end(), variant) == grab.variants.end())
            grab.variants.push_back(variant);
    }

    // All grabs are sent before the first check, so the server's answers are awaited together
    // instead of one round trip per variant. The asynchronous modes keep keyboard and pointer
    // events flowing during a grab; synchronous ones would freeze them until the client allowed
    // more.
    std::vector<xcb_void_cookie_t> cookies;
    for (auto variant : grab.variants)
        cookies.push_back(xcb_grab_key_checked(s.connection, 1, s.root, variant, grab.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::optional<std::uint8_t> failure;
    for (auto cookie : cookies) {
        if (auto* error = xcb_request_check(s.connection, cookie)) {
            // Keeps the first error code but goes on checking, so that every cookie is consumed
            // and every error freed.
            failure = failure.value_or(error->error_code);
            std::free(error);
        }
    }
    // The checks may have moved a key event from the socket into XCB's queue, where poll() cannot
    // see it. Waking the X thread makes it drain that queue.
    s.wake();
    // A lost connection answers every check with no error.
    if (xcb_connection_has_error(s.connection))
        return std::unexpected(Refusal {Refusal::Reason::Failed, "the X connection of the hotkey is lost"});
    if (failure) {
        // Some variants may have been granted before another was refused, so all are given back: a
        // shortcut is registered whole or not at all. These requests are unchecked and need the
        // flush to go out.
        for (auto variant : grab.variants)
            xcb_ungrab_key(s.connection, grab.keycode, s.root, variant);
        xcb_flush(s.connection);
        // BadAccess: another client holds a grab of this key with these modifiers.
        if (*failure == XCB_ACCESS)
            return std::unexpected(Refusal {Refusal::Reason::Taken,
                fmt::format("{} is already taken by another program (X error BadAccess)", hotkey::describe(shortcut))});
        return std::unexpected(Refusal {Refusal::Reason::Failed,
            fmt::format("the X server refused to grab {} (X error {})", hotkey::describe(shortcut), *failure)});
    }
    // Taken only now, so the X thread is not blocked during the round trips above.
    std::lock_guard lock(s.mutex);
    s.grabs.push_back(std::move(grab));
    return {};
}

std::expected<void, std::string> X11HotkeyService::unregister_all()
{
    auto& s = *m_state;
    std::vector<Grab> grabs;
    {
        std::lock_guard lock(s.mutex);
        // Emptying the list first stops dispatch() from matching new presses while the ungrabs are
        // under way. The entries are forgotten even if the server then reports an error, so a
        // second call does not retry them.
        grabs.swap(s.grabs);
    }
    std::vector<xcb_void_cookie_t> cookies;
    for (auto const& grab : grabs)
        for (auto variant : grab.variants)
            cookies.push_back(xcb_ungrab_key_checked(s.connection, grab.keycode, s.root, variant));
    std::optional<std::uint8_t> failure;
    for (auto cookie : cookies) {
        if (auto* error = xcb_request_check(s.connection, cookie)) {
            failure = failure.value_or(error->error_code);
            std::free(error);
        }
    }
    s.wake();
    if (xcb_connection_has_error(s.connection))
        return std::unexpected("the X connection of the hotkey is lost");
    if (failure)
        return std::unexpected(fmt::format("the X server refused to release the shortcut (X error {})", *failure));
    return {};
}

}
