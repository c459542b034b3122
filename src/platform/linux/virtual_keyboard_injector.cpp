/*
 * Types text and keys through a virtual keyboard created on a Wayland connection of its own.
 * Opening it finds the seat and the keyboard manager in the registry, copies the seat's layout as
 * the base of its own keymap and uploads that. Each character is then looked up in the keymap; one
 * without a key is bound to a free key, and the changed keymap is uploaded before the keys are
 * sent. Requests are queued and flushed, but only a round trip proves that the compositor handled
 * them, and the account of what was typed after a failure rests on that. A connection can be
 * opened ahead and taken later, and each display's answer on support is remembered.
 */
#include "platform/linux/virtual_keyboard_injector.hpp"

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "platform/linux/prepared_injector.hpp"
#include "platform/linux/virtual_keymap.hpp"
#include "virtual_keyboard_protocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace sayo::platform::linux_x11 {

namespace {

using namespace std::chrono_literals;

// A program sets up a keyboard that has just appeared (binds it, reads its keymap) before it
// can take keys from it: a key sent sooner is lost. The same wait lets the user's hand leave
// the hotkey.
constexpr auto ready_delay = 100ms;
// A pause after each character keeps slow targets from being flooded.
constexpr auto key_pause = 1ms;
// Before a key is given another character: time for the target to handle what it typed (an X11
// program under XWayland reads a changed keymap only when it handles its next key).
constexpr auto rebind_settle = 100ms;
// How long a reply of the compositor may take.
constexpr int reply_timeout_ms = 2000;

constexpr std::uint32_t keysym_shift_l = 0xffe1;
constexpr std::uint32_t keysym_control_l = 0xffe3;
constexpr std::uint32_t keysym_return = 0xff0d;

// Wayland key times are 32-bit milliseconds with no fixed starting point, so cutting the clock to
// 32 bits is fine; it wraps about every 49.7 days.
std::uint32_t now_ms()
{
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// A character without a keysym is typed as U+FFFD, so one such character does not stop the rest of
// the text.
std::uint32_t keysym_for(char32_t c)
{
    auto keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
    return keysym == XKB_KEY_NoSymbol ? xkb_utf32_to_keysym(0xFFFD) : keysym;
}

// Waits until the connection's socket is ready for `events`; false at the deadline or on an
// error. A signal that interrupts the wait does not end it.
bool wait_for(wl_display* display, short events, std::chrono::steady_clock::time_point deadline)
{
    while (true) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p {wl_display_get_fd(display), events, 0};
        int const ready = poll(&p, 1, static_cast<int>(left));
        // A broken connection also counts as ready; the read or flush that follows reports the
        // error.
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// The keymap text of the seat's keyboard, as the compositor announces it.
std::optional<std::string> read_keymap(std::uint32_t format, int fd, std::uint32_t size)
{
    // The descriptor belongs to the receiver of the event, so it is closed here too, where the
    // keymap is not used.
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) {
        close(fd);
        return std::nullopt;
    }
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid without the descriptor.
    close(fd);
    if (data == MAP_FAILED)
        return std::nullopt;
    // The announced size normally counts the terminating NUL, which must not get into the string:
    // five bytes "abcd\0" give four characters. The limit keeps the scan inside the mapping when
    // there is no NUL.
    std::string text(static_cast<char const*>(data), strnlen(static_cast<char const*>(data), size));
    munmap(data, size);
    return text;
}

}

// Our own connection to the compositor, with what we bound on it.
struct VirtualKeyboardConnection {
    // The objects below belong to this connection, so it is closed after they are destroyed.
    wl_display* display {nullptr};
    wl_registry* registry {nullptr};
    wl_seat* seat {nullptr};
    // The version actually bound, which decides whether the release requests exist for the seat
    // and its keyboard.
    std::uint32_t seat_version {0};
    std::uint32_t seat_capabilities {0};
    // Tells a seat that has announced no capabilities yet from one that announced none.
    bool seat_capabilities_known {false};
    zwp_virtual_keyboard_manager_v1* manager {nullptr};
    zwp_virtual_keyboard_v1* keyboard {nullptr};
    // Filled by the keyboard listener during a round trip and moved out by seat_keymap().
    std::optional<std::string> seat_keymap;
    // Empty until create() has chosen a layout. It is set before an injector exists, so the
    // injector's methods use it without a check.
    std::optional<VirtualKeymap> keymap;
    // The last round trip ended for want of an answer.
    bool timed_out {false};

    // Also cleans up a connection that failed halfway, hence the null checks. With a compositor
    // that has stopped answering, the last round trip can hold the caller for up to 2000 ms.
    ~VirtualKeyboardConnection()
    {
        if (keyboard != nullptr)
            zwp_virtual_keyboard_v1_destroy(keyboard);
        if (manager != nullptr)
            zwp_virtual_keyboard_manager_v1_destroy(manager);
        if (seat != nullptr) {
            // Release is a request that older versions do not know, and sending it there would be
            // a protocol error; destroy only drops the object on our side.
            if (seat_version >= WL_SEAT_RELEASE_SINCE_VERSION)
                wl_seat_release(seat);
            else
                wl_seat_destroy(seat);
        }
        if (registry != nullptr)
            wl_registry_destroy(registry);
        if (display != nullptr) {
            // The destroy requests above reach the compositor before the connection closes.
            if (wl_display_get_error(display) == 0)
                roundtrip();
            wl_display_disconnect(display);
        }
    }

    // Call it right after a failure, as it reads the connection's present state. A protocol error
    // comes first because it carries the most detail, then a missing answer, then the system
    // error.
    std::string error() const
    {
        int const code = wl_display_get_error(display);
        if (code == EPROTO) {
            wl_interface const* interface = nullptr;
            std::uint32_t id = 0;
            auto const protocol_code = wl_display_get_protocol_error(display, &interface, &id);
            auto const name = interface != nullptr ? interface->name : "an object";
            if (interface == &zwp_virtual_keyboard_manager_v1_interface && protocol_code == ZWP_VIRTUAL_KEYBOARD_MANAGER_V1_ERROR_UNAUTHORIZED)
                return "the compositor refused us a virtual keyboard";
            return fmt::format("the compositor reported protocol error {} on {}", protocol_code, name);
        }
        if (code == 0 && timed_out)
            return fmt::format("the compositor did not answer within {} ms", reply_timeout_ms);
        // A failure that left no code on the connection is described as EPIPE, since the text for
        // 0 would say success.
        return fmt::format("the Wayland connection failed: {}", std::strerror(code != 0 ? code : EPIPE));
    }

    // wl_display_roundtrip without waiting forever on a compositor that stopped answering.
    bool roundtrip()
    {
        timed_out = false;
        // The compositor answers requests in order, so this callback shows that everything queued
        // before it has been handled and that the events caused by it have arrived.
        wl_callback* callback = wl_display_sync(display);
        bool done = false;
        static wl_callback_listener const listener {
            .done = [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; },
        };
        // The listener writes to a local variable, so the callback must be destroyed before this
        // function returns, on failure too.
        wl_callback_add_listener(callback, &listener, &done);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply_timeout_ms);
        bool ok = true;
        while (!done && ok) {
            if (wl_display_dispatch_pending(display) < 0) {
                ok = false;
                break;
            }
            if (done)
                break;
            // Reading may be prepared only while no events wait in the queue; those that do are
            // dispatched first.
            while (wl_display_prepare_read(display) != 0)
                if (wl_display_dispatch_pending(display) < 0) {
                    ok = false;
                    break;
                }
            if (!ok)
                break;
            if (wl_display_flush(display) < 0 && errno != EAGAIN) {
                // A prepared read must end in either a read or a cancel, so each exit from here on
                // cancels it.
                wl_display_cancel_read(display);
                ok = false;
                break;
            }
            if (!wait_for(display, POLLIN, deadline)) {
                wl_display_cancel_read(display);
                timed_out = std::chrono::steady_clock::now() >= deadline;
                ok = false;
                break;
            }
            if (wl_display_read_events(display) < 0)
                ok = false;
        }
        wl_callback_destroy(callback);
        return ok && done;
    }
};

namespace {

using Connection = VirtualKeyboardConnection;

// Binds the globals as they are announced. The null checks keep the first seat and the first
// manager when the compositor announces several.
wl_registry_listener const registry_listener {
    .global = [](void* data, wl_registry* registry, std::uint32_t name, char const* interface, std::uint32_t version) {
        auto& c = *static_cast<Connection*>(data);
        std::string_view const which(interface);
        if (which == wl_seat_interface.name && c.seat == nullptr) {
            // The listeners handle events up to version 5, so no higher one is asked for: a
            // compositor offering 9 is bound at 5, one offering 3 at 3.
            c.seat_version = std::min<std::uint32_t>(version, 5);
            c.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, c.seat_version));
        } else if (which == zwp_virtual_keyboard_manager_v1_interface.name && c.manager == nullptr) {
            c.manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        }
    },
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};

wl_seat_listener const seat_listener {
    .capabilities = [](void* data, wl_seat*, std::uint32_t capabilities) {
        auto& c = *static_cast<Connection*>(data);
        c.seat_capabilities = capabilities;
        c.seat_capabilities_known = true;
    },
    .name = [](void*, wl_seat*, char const*) {},
};

// Only the keymap matters here. The other events still need handlers, because libwayland aborts on
// an event whose handler is null.
wl_keyboard_listener const keyboard_listener {
    .keymap = [](void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
        static_cast<Connection*>(data)->seat_keymap = read_keymap(format, fd, size);
    },
    .enter = [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
    .leave = [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    .key = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    .modifiers = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    .repeat_info = [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

// The user's layout: the keymap the seat's keyboard announces to a client that asks for it.
std::optional<std::string> seat_keymap(Connection& c)
{
    // Asking a seat that never had a keyboard for one is a protocol error, which would end the
    // whole connection.
    if (!c.seat_capabilities_known || (c.seat_capabilities & WL_SEAT_CAPABILITY_KEYBOARD) == 0)
        return std::nullopt;
    wl_keyboard* keyboard = wl_seat_get_keyboard(c.seat);
    wl_keyboard_add_listener(keyboard, &keyboard_listener, &c);
    // The result is not checked: without an answer the keymap stays empty and create() falls back
    // to the default layout, while a broken connection shows itself at the next round trip.
    c.roundtrip();
    if (c.seat_version >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
        wl_keyboard_release(keyboard);
    else
        wl_keyboard_destroy(keyboard);
    return std::exchange(c.seat_keymap, std::nullopt);
}

// Without `need_seat` the connection is returned once the globals are known, and the caller looks
// for itself at what was found. With it, a missing manager or seat is an error and the seat's
// capabilities are fetched as well.
std::expected<std::unique_ptr<Connection>, std::string> connect(bool need_seat)
{
    auto c = std::make_unique<Connection>();
    c->display = wl_display_connect(nullptr);
    if (c->display == nullptr) {
        char const* name = std::getenv("WAYLAND_DISPLAY");
        return std::unexpected(fmt::format("cannot connect to the Wayland display {}", name != nullptr ? name : "(WAYLAND_DISPLAY is not set)"));
    }
    c->registry = wl_display_get_registry(c->display);
    // The listener keeps this raw pointer. It stays valid when the unique_ptr is moved, because
    // the object itself stays where it is.
    wl_registry_add_listener(c->registry, &registry_listener, c.get());
    // The globals are announced ahead of this round trip's answer, so a pointer still null
    // afterwards means that the compositor does not offer that global.
    if (!c->roundtrip())
        return std::unexpected(c->error());
    if (need_seat) {
        if (c->manager == nullptr)
            return std::unexpected("the compositor offers no virtual keyboard");
        if (c->seat == nullptr)
            return std::unexpected("the compositor has no seat");
        // The seat tells its capabilities after it is bound; the round trip below brings them for
        // seat_keymap().
        wl_seat_add_listener(c->seat, &seat_listener, c.get());
        if (!c->roundtrip())
            return std::unexpected(c->error());
    }
    return c;
}

// One answer per display: its compositor does not change while it runs.
struct Offered {
    std::mutex mutex;
    std::map<std::string, bool> answers;
};

Offered& offered()
{
    static Offered o;
    return o;
}

// A kept keyboard older than this is opened afresh (the user may have changed the layout).
PreparedInjector& prepared()
{
    static PreparedInjector kept(std::chrono::seconds(60));
    return kept;
}

}

bool virtual_keyboard_offered()
{
    char const* display = std::getenv("WAYLAND_DISPLAY");
    char const* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (display == nullptr || *display == '\0')
        return false;
    // A display name is usually relative to the runtime folder, so "wayland-0" under two folders
    // means two compositors and needs two entries.
    auto const key = std::string(runtime != nullptr ? runtime : "") + '\n' + display;
    auto& o = offered();
    // Held while connecting as well, so callers arriving together ask the compositor once and the
    // others wait for that answer.
    std::lock_guard lock(o.mutex);
    if (auto known = o.answers.find(key); known != o.answers.end())
        return known->second;
    // A display that cannot be reached is asked again next time: the compositor may still come.
    auto c = connect(false);
    if (!c) {
        log().debug("Wayland virtual keyboard: {}", c.error());
        return false;
    }
    // Both are needed, as a virtual keyboard is created for a seat. A "no" is remembered just like
    // a "yes".
    bool const offers = (*c)->manager != nullptr && (*c)->seat != nullptr;
    o.answers.emplace(key, offers);
    return offers;
}

// The delay counts from here, right after the keyboard was created, so an injector opened more
// than 100 ms ahead types without waiting.
VirtualKeyboardInjector::VirtualKeyboardInjector(std::unique_ptr<VirtualKeyboardConnection> connection)
    : m_connection(std::move(connection)), m_ready_at(std::chrono::steady_clock::now() + ready_delay)
{
}

// Releases what is still held, unless the connection has already failed. The loop runs over a copy
// because send_key() erases from m_pressed.
VirtualKeyboardInjector::~VirtualKeyboardInjector()
{
    if (!m_connection || wl_display_get_error(m_connection->display) != 0)
        return;
    // Nothing stays held on a keyboard that goes away.
    for (auto keycode : std::set(m_pressed))
        (void)send_key(keycode, false);
    // Modifiers are stated apart from keys, so releasing the keys does not clear them. This
    // request goes out with the round trip that closes the connection.
    if (m_modifiers != 0)
        zwp_virtual_keyboard_v1_modifiers(m_connection->keyboard, 0, 0, 0, 0);
}

std::expected<std::unique_ptr<InputInjector>, std::string> VirtualKeyboardInjector::create()
{
    auto connection = connect(true);
    if (!connection)
        return std::unexpected(connection.error());
    auto& c = **connection;

    // Read before our keyboard joins the seat, so it cannot be this keyboard's own keymap.
    auto layout = seat_keymap(c);
    // Starts as an error so that a seat without a readable layout takes the same path to the
    // default as one whose layout fails to parse.
    std::expected<VirtualKeymap, std::string> keymap = std::unexpected(std::string());
    if (layout) {
        keymap = VirtualKeymap::create(*layout);
        if (!keymap)
            log().warn("The keyboard's layout could not be read ({}), typing with the default layout", keymap.error());
    }
    if (!keymap)
        keymap = VirtualKeymap::create_default();
    if (!keymap)
        return std::unexpected(keymap.error());
    c.keymap.emplace(std::move(*keymap));

    c.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(c.manager, c.seat);
    // The connection moves into the injector, whose destructor cleans up if a step below fails;
    // `c` still refers to the same object.
    std::unique_ptr<VirtualKeyboardInjector> self(new VirtualKeyboardInjector(std::move(*connection)));
    // The protocol demands a keymap before the first key; a key sent without one is an error.
    if (auto uploaded = self->upload_keymap_if_changed(); !uploaded)
        return std::unexpected(uploaded.error());
    // A refusal by the compositor arrives only as an answer, so this round trip makes create()
    // fail instead of the first key.
    if (auto synced = self->sync(); !synced)
        return std::unexpected(synced.error());
    return self;
}

// A failure is only logged, since take() opens a keyboard itself when none is kept.
void VirtualKeyboardInjector::prepare()
{
    if (auto opened = prepared().prepare(create); !opened)
        log().debug("Could not open the virtual keyboard ahead: {}", opened.error());
}

// A kept keyboard is used only if its connection still answers, which costs one round trip;
// otherwise a new one is opened. The cast relies on create() being the only source of what
// prepared() holds.
std::expected<std::unique_ptr<InputInjector>, std::string> VirtualKeyboardInjector::take()
{
    if (auto injector = prepared().take(); injector && static_cast<VirtualKeyboardInjector&>(*injector).alive())
        return injector;
    return create();
}

bool VirtualKeyboardInjector::alive()
{
    return m_connection->roundtrip();
}

// Success means that the socket took the bytes, not that the compositor acted on them; sync() is
// for that. The 2000 ms limit starts anew at each wait, so a slow compositor that keeps reading
// can take longer in all.
std::expected<void, std::string> VirtualKeyboardInjector::flush()
{
    auto* display = m_connection->display;
    while (wl_display_flush(display) < 0) {
        if (errno != EAGAIN)
            return std::unexpected(m_connection->error());
        // The compositor reads slower than we write: wait for room in the socket.
        if (!wait_for(display, POLLOUT, std::chrono::steady_clock::now() + std::chrono::milliseconds(reply_timeout_ms)))
            return std::unexpected("the compositor stopped reading our keys");
    }
    return {};
}

// Confirms every key sent so far. On failure m_unconfirmed keeps its value, so the caller can
// still tell that keys may have arrived. It speaks for the compositor, not for the program that
// receives the keys.
std::expected<void, std::string> VirtualKeyboardInjector::sync()
{
    if (!m_connection->roundtrip())
        return std::unexpected(m_connection->error());
    m_unconfirmed = false;
    return {};
}

void VirtualKeyboardInjector::wait_until_ready()
{
    std::this_thread::sleep_until(m_ready_at);
}

std::expected<void, std::string> VirtualKeyboardInjector::upload_keymap_if_changed()
{
    if (!m_keymap_changed)
        return {};
    auto const& text = m_connection->keymap->text();
    int fd = memfd_create("sayo-keymap", MFD_CLOEXEC);
    if (fd < 0)
        return std::unexpected(fmt::format("cannot create the keymap file: {}", std::strerror(errno)));
    // The compositor reads a NUL-terminated text of `size` bytes.
    std::string_view bytes(text.c_str(), text.size() + 1);
    // write() may take only part of the text, so it goes on with the rest.
    while (!bytes.empty()) {
        auto n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Fetched before close(), which may change errno.
            auto const error = std::strerror(errno);
            close(fd);
            return std::unexpected(fmt::format("cannot write the keymap file: {}", error));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // libwayland sends a duplicate of the descriptor; ours can go at once.
    zwp_virtual_keyboard_v1_keymap(m_connection->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(text.size() + 1));
    close(fd);
    // Cleared before the flush, because the request stays queued in the connection even if the
    // flush fails.
    m_keymap_changed = false;
    return flush();
}

// Takes an XKB keycode, which must be at least 8: 38 goes out as 30. Held keys are recorded before
// the flush, so a press that may have got through despite an error is still released by the
// destructor.
std::expected<void, std::string> VirtualKeyboardInjector::send_key(std::uint32_t keycode, bool pressed)
{
    // The protocol carries evdev codes: XKB keycodes less 8.
    zwp_virtual_keyboard_v1_key(m_connection->keyboard, now_ms(), keycode - 8,
        pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // Queued in the connection: from here on it may reach the compositor even if a flush fails
    // (the rest of the queue goes with the next one).
    m_unconfirmed = true;
    if (pressed)
        m_pressed.insert(keycode);
    else
        m_pressed.erase(keycode);
    return flush();
}

// Types each key as a press and a release, in order. The keymap goes first, so that the target
// knows newly bound characters before their keys arrive. If a release fails, the key stays in
// m_pressed for the destructor. An empty list neither uploads nor waits.
std::expected<void, std::string> VirtualKeyboardInjector::click_all(std::vector<std::uint32_t> const& keycodes)
{
    if (keycodes.empty())
        return {};
    if (auto uploaded = upload_keymap_if_changed(); !uploaded)
        return uploaded;
    wait_until_ready();
    for (auto keycode : keycodes) {
        if (auto r = send_key(keycode, true); !r)
            return r;
        if (auto r = send_key(keycode, false); !r)
            return r;
        std::this_thread::sleep_for(key_pause);
    }
    return {};
}

// Finds keys for as many characters as possible before typing any, so a whole batch needs one
// keymap upload. If "añb" has keys for a and b only, ñ is bound to a free key, the keymap is
// uploaded once, three keys are clicked and one round trip confirms them.
std::expected<void, std::string> VirtualKeyboardInjector::text(std::string_view utf8)
{
    auto& keymap = *m_connection->keymap;
    std::vector<std::uint32_t> batch;
    // Bytes of `utf8` up to which the compositor confirmed the keys, and up to which keys are
    // batched.
    std::size_t confirmed = 0;
    std::size_t offset = 0;
    auto fail = [&](std::string why) -> std::expected<void, std::string> {
        // Records how many bytes surely arrived and whether keys beyond them may have arrived too.
        m_failed = {confirmed, m_unconfirmed};
        return std::unexpected(std::move(why));
    };
    // `offset` advances by the decoded length, so decode_utf8() must report at least one byte even
    // for malformed input, or this loop would not end.
    while (offset < utf8.size()) {
        auto const c = text::decode_utf8(utf8.substr(offset));
        auto const keysym = keysym_for(c.code_point);
        auto keycode = keymap.keycode_of(keysym);
        if (keycode == 0) {
            keycode = keymap.bind(keysym);
            if (keycode == 0) {
                // Every free key carries a character already: type what waits, give the target
                // time to handle it, then start binding afresh.
                if (auto clicked = click_all(batch); !clicked)
                    return fail(clicked.error());
                if (auto synced = sync(); !synced)
                    return fail(synced.error());
                // The current character is not in the batch yet, so exactly the bytes before it
                // are confirmed: if the é of "abcé" finds no free key, this is 3.
                confirmed = offset;
                batch.clear();
                std::this_thread::sleep_for(rebind_settle);
                // Must follow the round trip and the pause: a key rebound while its old presses
                // are still being handled would type the new character. Held keys keep their
                // binding so that they can be released.
                keymap.unbind_all(m_pressed);
                keycode = keymap.bind(keysym);
                if (keycode == 0)
                    return fail("no key is free for another character");
            }
            // Only marks the change; click_all() uploads it, so several new characters share one
            // upload.
            m_keymap_changed = true;
        }
        batch.push_back(keycode);
        offset += c.length;
    }
    if (auto clicked = click_all(batch); !clicked)
        return fail(clicked.error());
    // Runs for empty text too, so a dead connection is reported even when there is nothing to
    // type.
    if (auto synced = sync(); !synced)
        return fail(synced.error());
    return {};
}

std::expected<void, std::string> VirtualKeyboardInjector::key(Key key, KeyDirection direction)
{
    // Set before anything can fail, so the early returns below report no bytes typed.
    m_failed = {0, m_unconfirmed};
    auto& keymap = *m_connection->keymap;
    std::uint32_t keysym = 0;
    std::uint32_t modifier = 0;
    switch (key.kind) {
    case Key::Kind::Shift:
        keysym = keysym_shift_l;
        modifier = keymap.shift_mask();
        break;
    case Key::Kind::Control:
        keysym = keysym_control_l;
        modifier = keymap.control_mask();
        break;
    case Key::Kind::Return: keysym = keysym_return; break;
    case Key::Kind::Character: keysym = keysym_for(key.character); break;
    }
    // Press and release may come in separate calls, and each looks the key up again. They find the
    // same one because held keys are left out when bindings are freed.
    auto keycode = keymap.keycode_of(keysym);
    if (keycode == 0) {
        keycode = keymap.bind(keysym);
        if (keycode == 0) {
            // Every free key carries a character: free those not held, after a settle.
            std::this_thread::sleep_for(rebind_settle);
            keymap.unbind_all(m_pressed);
            keycode = keymap.bind(keysym);
            if (keycode == 0)
                return std::unexpected("no key is free for another character");
        }
        m_keymap_changed = true;
    }
    if (auto uploaded = upload_keymap_if_changed(); !uploaded)
        return uploaded;
    wait_until_ready();

    // The mask is added to those already held, so modifiers combine: with masks 1 for Shift and 4
    // for Control, pressing both gives 5, and releasing Shift leaves 4. The extra flush is needed
    // because the modifier request is queued after send_key() has flushed.
    auto press = [&]() -> std::expected<void, std::string> {
        if (auto r = send_key(keycode, true); !r)
            return r;
        if (modifier != 0) {
            // The compositor takes a virtual keyboard's modifiers as we state them, not from
            // its keys.
            m_modifiers |= modifier;
            zwp_virtual_keyboard_v1_modifiers(m_connection->keyboard, m_modifiers, 0, 0, 0);
        }
        return flush();
    };
    auto release = [&]() -> std::expected<void, std::string> {
        if (auto r = send_key(keycode, false); !r)
            return r;
        if (modifier != 0) {
            m_modifiers &= ~modifier;
            zwp_virtual_keyboard_v1_modifiers(m_connection->keyboard, m_modifiers, 0, 0, 0);
        }
        return flush();
    };
    // Starts as success, so a lone Release passes the check below without a press. A click runs
    // both steps, and a failed press skips the release.
    std::expected<void, std::string> result;
    if (direction != KeyDirection::Release)
        result = press();
    if (result && direction != KeyDirection::Press)
        result = release();
    if (result)
        result = sync();
    // Taken again because the press or release has changed m_unconfirmed since the start.
    if (!result)
        m_failed = {0, m_unconfirmed};
    return result;
}

}
