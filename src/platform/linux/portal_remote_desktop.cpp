/*
 * Turns text and single keys into keysym presses sent through the RemoteDesktop portal, and pastes
 * from the clipboard what the layout has no key for. An injector splits the text into typable
 * characters and runs to paste; both end in the shared session object, whose `keysym` moves to the
 * bus thread, opens the portal session if none is open, and sends the press or release. The
 * session path, the Closed subscription and a remembered refusal are read and changed on the bus
 * thread, so they need no lock. Errors come back as text, and `failed_part` tells how far the
 * typing got.
 */
#include "platform/linux/portal_remote_desktop.hpp"

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "platform/linux/portal_bus.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace sayo::platform::portal {

namespace {

constexpr char const* interface_name = "org.freedesktop.portal.RemoteDesktop";
// A bit in the portal's device masks, not an index: it is sent as the wanted `types` and tested
// with & against what the portal offers and grants.
constexpr std::uint32_t keyboard_device = 1;

// Time for the focused program to take the pasted clipboard (it reads it asynchronously after
// Ctrl+V) before the user's content is put back.
constexpr std::chrono::milliseconds paste_settle {300};
// The wait between filling the clipboard and pressing Ctrl+V; `paste_settle` is the one after it.
constexpr std::chrono::milliseconds before_paste {50};
// How long the portal may take to answer a key.
constexpr std::chrono::milliseconds key_timeout {5000};

// One portal session together with the bus it lives on, which the injectors share. The public
// methods wrap their work in `run`, which waits for it to finish; that is why the lambdas may
// capture locals by reference.
class RemoteDesktopSession {
public:
    explicit RemoteDesktopSession(std::unique_ptr<PortalBus> bus) : m_bus(std::move(bus)) {}
    ~RemoteDesktopSession()
    {
        // The Closed callback captures `this`, so it is unsubscribed on the thread that would run
        // it, before the members are destroyed. Closing the session comes second, when its signal
        // can no longer reach this object.
        m_bus->run([this] {
            m_bus->unsubscribe(m_closed);
            if (!m_session.empty())
                (void)m_bus->call_at(m_session, "org.freedesktop.portal.Session", "Close", nullptr);
        });
    }
    RemoteDesktopSession(RemoteDesktopSession const&) = delete;
    RemoteDesktopSession& operator=(RemoteDesktopSession const&) = delete;

    // Starts the session unless it runs (or was refused).
    std::expected<void, std::string> start()
    {
        std::expected<void, std::string> result;
        m_bus->run([&] { result = started(); });
        return result;
    }

    // Presses (`pressed`) or releases `keysym`, starting the session first when needed. When
    // given, `unanswered` is set if the portal gave no answer, so the key may have gone through.
    std::expected<void, std::string> keysym(std::uint32_t keysym, bool pressed, bool* unanswered = nullptr)
    {
        std::expected<void, std::string> result;
        m_bus->run([&] {
            // Checked at each key, not just the first: a session the desktop closed between two
            // keys is opened again here. If that fails no key was sent, and `unanswered` stays as
            // the caller left it.
            if (result = started(); !result)
                return;
            bool answered = true;
            // The tuple holds the session path, empty options, the keysym and the state, 1 for
            // pressed and 0 for released. The cast is there because "i" takes a signed 32-bit
            // integer.
            auto sent = m_bus->call(interface_name, "NotifyKeyboardKeysym",
                g_variant_new("(o@a{sv}iu)", m_session.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                    static_cast<gint32>(keysym), pressed ? 1u : 0u),
                key_timeout, &answered);
            if (!sent) {
                result = std::unexpected("the desktop portal did not take a key: " + sent.error());
                // The flag is set here but not cleared on success, so a caller resets it before a
                // new operation. An error reply leaves it alone, since the portal then refused the
                // key.
                if (unanswered != nullptr && !answered)
                    *unanswered = true;
            }
        });
        return result;
    }

private:
    // Bus thread only.
    std::expected<void, std::string> started()
    {
        // A non-empty path means the whole sequence below succeeded, because `m_session` is
        // assigned after the last check.
        if (!m_session.empty())
            return {};
        if (m_refused)
            return std::unexpected(*m_refused);
        // A failure here or in SelectDevices is not kept in `m_refused`, so the next use tries
        // again; the user has not been asked yet.
        auto created = m_bus->request(interface_name, "CreateSession", [&](std::string const& handle_token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
            g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(m_bus->token("sayo_typing").c_str()));
            return g_variant_new("(@a{sv})", g_variant_builder_end(&options));
        }, std::chrono::seconds(30));
        if (!created)
            return std::unexpected("the desktop portal opened no remote desktop session: " + created.error());
        // No expected type is given, so a handle sent as "s" or as "o" is found. The lookup
        // returns a reference of our own, released once the text is copied out.
        GVariant* handle = g_variant_lookup_value(created->get(), "session_handle", nullptr);
        auto session = string_of(handle);
        if (handle != nullptr)
            g_variant_unref(handle);
        // Also catches a missing handle, for which `string_of` gives an empty text. The path goes
        // into "o" fields below, and GLib demands a valid object path there.
        if (!g_variant_is_object_path(session.c_str()))
            return std::unexpected(std::string("the desktop portal gave no remote desktop session"));
        // The destructor closes `m_session`, which is not set until the end, so each later failure
        // has to close the half-made session itself.
        auto close = [&] { (void)m_bus->call_at(session, "org.freedesktop.portal.Session", "Close", nullptr); };

        auto selected = m_bus->request(interface_name, "SelectDevices", [&](std::string const& handle_token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
            g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(keyboard_device));
            return g_variant_new("(o@a{sv})", session.c_str(), g_variant_builder_end(&options));
        }, std::chrono::seconds(30));
        if (!selected) {
            close();
            return std::unexpected("the desktop portal gave no keyboard: " + selected.error());
        }

        // The desktop asks the user here; a person may take a while to answer.
        auto start = m_bus->request(interface_name, "Start", [&](std::string const& handle_token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
            return g_variant_new("(os@a{sv})", session.c_str(), "", g_variant_builder_end(&options));
        }, std::chrono::minutes(2));
        // Every failure of Start ends here, two minutes without an answer as well as a refusal,
        // and later calls get the stored message without a new question.
        if (!start) {
            close();
            // A refusal stands for the application's life: asking at every dictation would nag.
            m_refused = "typing through the desktop's remote control was not allowed: " + start.error();
            return std::unexpected(*m_refused);
        }
        std::uint32_t devices = 0;
        // The grant is a bit mask and may hold other devices: 3 & 1 is 1 and passes, 2 & 1 is 0
        // and counts as a refusal. A result without a "devices" number is treated the same way.
        if (!g_variant_lookup(start->get(), "devices", "u", &devices) || (devices & keyboard_device) == 0) {
            close();
            m_refused = std::string("the desktop allowed remote control without a keyboard");
            return std::unexpected(*m_refused);
        }
        m_session = session;
        // Runs on the bus thread, like `started`, so the two cannot overlap on these members.
        // Clearing the path makes the next key go through the full sequence again; `m_refused` is
        // not set, as the desktop ending a session is no refusal.
        m_closed = m_bus->subscribe_at(m_session, "org.freedesktop.portal.Session", "Closed", [this](GVariant*) {
            log().info("Typing: the desktop closed the remote desktop session; the next text asks again");
            m_bus->unsubscribe(m_closed);
            m_closed = 0;
            m_session.clear();
        });
        log().info("Typing: remote desktop session {} started with a keyboard", m_session);
        return {};
    }

    std::unique_ptr<PortalBus> m_bus;
    std::string m_session;
    unsigned m_closed {0};
    std::optional<std::string> m_refused;
};

// One deleter for the three xkbcommon types; the pointer's type picks the overload. Each call
// drops one reference.
struct XkbFree {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
    void operator()(xkb_state* s) const { xkb_state_unref(s); }
};

// Every keysym on the keys of `layout`, at every level.
std::set<std::uint32_t> keysyms_of(xkb_keymap* keymap, xkb_layout_index_t layout)
{
    std::set<std::uint32_t> found;
    // The highest keycode is included. Codes without a key report zero levels and are skipped, and
    // the set merges keysyms that sit on several keys.
    for (auto code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
        auto const levels = xkb_keymap_num_levels_for_key(keymap, code, layout);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            // The array belongs to the keymap: it is read here and not freed.
            xkb_keysym_t const* syms = nullptr;
            int const n = xkb_keymap_key_get_syms_by_level(keymap, code, layout, level, &syms);
            for (int i = 0; i < n; ++i)
                found.insert(syms[i]);
        }
    }
    return found;
}

// The keysyms of the desktop's active layout: from the X server's keymap when there is one
// (XWayland follows the compositor's layout and group), else the default layout of the system.
std::set<std::uint32_t> desktop_layout_keysyms()
{
    std::unique_ptr<xkb_context, XkbFree> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context)
        return {};
    if (std::getenv("DISPLAY") != nullptr) {
        // xcb_connect returns an object even when it fails, so the error is asked for separately
        // and both paths disconnect. Any failure in this block falls through to the layout by
        // names.
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection) == 0
            && xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) == 1) {
            auto const device = xkb_x11_get_core_keyboard_device_id(connection);
            std::unique_ptr<xkb_keymap, XkbFree> keymap(xkb_x11_keymap_new_from_device(context.get(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
            if (keymap) {
                std::unique_ptr<xkb_state, XkbFree> state(xkb_x11_state_new_from_device(keymap.get(), connection, device));
                // The index of the group in use now, so with two layouts configured the one
                // switched to is read. Without a state it is 0, the first.
                auto const layout = state ? xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE) : 0;
                // The keymap is a copy in this process, so it can still be read after the
                // connection is gone.
                xcb_disconnect(connection);
                return keysyms_of(keymap.get(), layout);
            }
        }
        xcb_disconnect(connection);
    }
    // Names from XKB_DEFAULT_LAYOUT and friends, else the built-in default (us).
    std::unique_ptr<xkb_keymap, XkbFree> keymap(xkb_keymap_new_from_names(context.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
    // An empty set is a usable answer: nothing but Return and Tab then counts as typable, and the
    // rest of the text is pasted.
    return keymap ? keysyms_of(keymap.get(), 0) : std::set<std::uint32_t> {};
}

// Newline needs its own case because the library would turn it into Linefeed rather than Return.
// Printable ASCII keeps its number ('a' is 0x61 both ways), and a character without a keysym gives
// XKB_KEY_NoSymbol, which callers check for.
std::uint32_t keysym_of(char32_t c)
{
    switch (c) {
    case U'\n':
    case U'\r': return XKB_KEY_Return;
    case U'\t': return XKB_KEY_Tab;
    default: return xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
    }
}

// Types for one user of the shared session. The layout test is fixed when the injector is made,
// and `m_failed` describes the latest operation, so an injector is meant for one caller at a time.
class RemoteDesktopInjector final : public InputInjector {
public:
    RemoteDesktopInjector(std::shared_ptr<RemoteDesktopSession> session, RemoteDesktopOptions const& options,
        std::function<bool(std::uint32_t)> layout_has)
        : m_session(std::move(session)), m_clipboard(options.clipboard), m_layout_has(std::move(layout_has)), m_pause(options.pause)
    {
        if (!m_pause)
            m_pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    }

    std::expected<void, std::string> text(std::string_view utf8) override
    {
        m_failed = {};
        std::size_t offset = 0;
        while (offset < utf8.size()) {
            // Counts bytes, not characters, and is set before each piece is sent, so after an
            // error it is where the unfinished piece begins. With "aЖb" on a US layout it goes 0,
            // 1, 3: a key, a paste of two bytes, a key.
            m_failed.sent = offset;
            auto const c = text::decode_utf8(utf8.substr(offset));
            if (typable(c.code_point)) {
                if (auto r = click(keysym_of(c.code_point)); !r)
                    return r;
                offset += c.length;
                continue;
            }
            // A run of characters the layout lacks goes in one paste.
            std::size_t end = offset;
            // Starts at the character just found untypable, so the run holds at least that one.
            // Both loops move on by the decoded length, which must therefore be at least one byte
            // even for malformed input.
            while (end < utf8.size()) {
                auto const next = text::decode_utf8(utf8.substr(end));
                if (typable(next.code_point))
                    break;
                end += next.length;
            }
            if (auto r = paste(utf8.substr(offset, end - offset)); !r)
                return r;
            offset = end;
        }
        return {};
    }

    std::expected<void, std::string> key(Key key, KeyDirection direction) override
    {
        // Unlike `text`, this neither asks the layout nor falls back to pasting: the keysym is
        // sent as it is. Only a Character can end up without one.
        std::uint32_t sym = 0;
        switch (key.kind) {
        case Key::Kind::Shift: sym = XKB_KEY_Shift_L; break;
        case Key::Kind::Control: sym = XKB_KEY_Control_L; break;
        case Key::Kind::Return: sym = XKB_KEY_Return; break;
        case Key::Kind::Character: sym = keysym_of(key.character); break;
        }
        if (sym == XKB_KEY_NoSymbol)
            return std::unexpected(fmt::format("no key for U+{:04X}", static_cast<std::uint32_t>(key.character)));
        m_failed = {};
        switch (direction) {
        // Press and Release go out alone, so that a caller can hold a modifier across other keys;
        // the caller then owes the release.
        case KeyDirection::Press: return m_session->keysym(sym, true, &m_failed.unknown);
        case KeyDirection::Release: return m_session->keysym(sym, false, &m_failed.unknown);
        case KeyDirection::Click: break;
        }
        return click(sym);
    }

    InjectedPart failed_part() const override { return m_failed; }

private:
    bool typable(char32_t c) const
    {
        // XKB_KEY_NoSymbol is turned away first, so the layout test is never asked about it.
        auto const sym = keysym_of(c);
        if (sym == XKB_KEY_NoSymbol)
            return false;
        // Return and Tab are on every keyboard, whatever the layout lists.
        return sym == XKB_KEY_Return || sym == XKB_KEY_Tab || m_layout_has(sym);
    }

    // Once the press went through, a failed release leaves open what the target got (the key
    // may stay down and repeat).
    std::expected<void, std::string> click(std::uint32_t sym)
    {
        // After a failed press no release is sent. `unknown` is then set only if the portal stayed
        // silent; an error reply means the target got nothing.
        if (auto r = m_session->keysym(sym, true, &m_failed.unknown); !r)
            return r;
        auto released = m_session->keysym(sym, false);
        if (!released)
            m_failed.unknown = true;
        return released;
    }

    std::expected<void, std::string> paste(std::string_view utf8)
    {
        // Checked before anything is touched, so this failure leaves both the clipboard and the
        // target as they were.
        if (!m_clipboard)
            return std::unexpected(std::string("the layout has no key for some characters and there is no clipboard to paste them"));
        // Every form of what the user copied (a picture, formatted text), so that exactly that
        // comes back. When it cannot be read whole, its text at least is put back.
        auto saved = m_clipboard->save(ClipboardLimits {});
        std::optional<std::string> saved_text;
        if (!saved) {
            log().warn("Typing: the clipboard could not be saved whole ({}); only its text will be put back", saved.error());
            saved_text = m_clipboard->read_text();
        }
        if (auto set = m_clipboard->set_text(utf8); !set)
            return std::unexpected("cannot put text on the clipboard: " + set.error());
        m_pause(before_paste);
        // The key sequence sits in a lambda so that its early return leaves the lambda alone: the
        // wait and the restoring of the clipboard below still happen when a key fails.
        auto pasted = [&]() -> std::expected<void, std::string> {
            if (auto r = m_session->keysym(XKB_KEY_Control_L, true, &m_failed.unknown); !r)
                return r;
            auto v = click(XKB_KEY_v);
            // Control goes up even when the V did not get through.
            auto up = m_session->keysym(XKB_KEY_Control_L, false);
            // The V went through, so the text may have arrived although Control did not come up;
            // the outcome is reported as unknown. If V itself failed, `click` has already set the
            // flag as needed and its error is the one returned.
            if (v && !up)
                m_failed.unknown = true;
            return v ? up : v;
        }();
        // Restoring without this wait could hand the target the user's old content in place of the
        // text.
        m_pause(paste_settle);
        if (saved) {
            if (auto restored = m_clipboard->restore(std::move(*saved)); !restored)
                log().warn("Typing: the clipboard's earlier content could not be put back: {}", restored.error());
        } else if (saved_text) {
            if (auto restored = m_clipboard->set_text(*saved_text); !restored)
                log().warn("Typing: the clipboard's earlier text could not be put back: {}", restored.error());
        }
        // The result is that of the keys alone; trouble with restoring the clipboard is logged and
        // does not turn a finished paste into an error.
        return pasted;
    }

    std::shared_ptr<RemoteDesktopSession> m_session;
    std::shared_ptr<Clipboard> m_clipboard;
    std::function<bool(std::uint32_t)> m_layout_has;
    std::function<void(std::chrono::milliseconds)> m_pause;
    InjectedPart m_failed;
};

}

bool remote_desktop_available()
{
    auto bus = PortalBus::connect();
    if (!bus)
        return false;
    // Stays 0 when the property is missing or has another type, which makes the answer false. The
    // type is tested first because g_variant_get_uint32 accepts nothing else.
    std::uint32_t types = 0;
    (*bus)->run([&] {
        auto value = (*bus)->property(interface_name, "AvailableDeviceTypes");
        if (value && g_variant_is_of_type(value->get(), G_VARIANT_TYPE_UINT32))
            types = g_variant_get_uint32(value->get());
    });
    return (types & keyboard_device) != 0;
}

bool remote_desktop_offered()
{
    static std::mutex mutex;
    static std::map<std::string, bool> offered;
    char const* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string const key = address != nullptr ? address : "";
    // Held while the portal is asked, so simultaneous first callers wait for one answer instead of
    // each asking. A false answer is kept as well.
    std::lock_guard lock(mutex);
    if (auto known = offered.find(key); known != offered.end())
        return known->second;
    bool const available = remote_desktop_available();
    offered.emplace(key, available);
    return available;
}

RemoteDesktopInput const& shared_remote_desktop_input(std::shared_ptr<Clipboard> clipboard)
{
    // Built once, even when several threads arrive together; the clipboard passed on later calls
    // is ignored. The layout test is left empty, so each new injector reads the layout of its
    // moment.
    static RemoteDesktopInput const input = make_remote_desktop_input({.clipboard = std::move(clipboard), .layout_has = {}, .pause = {}});
    return input;
}

RemoteDesktopInput make_remote_desktop_input(RemoteDesktopOptions options)
{
    // Connects on first demand and then hands out the same session object. The lock covers the
    // connecting, so two threads cannot create two sessions; a failed connection is not stored,
    // and the next call tries again.
    struct Shared {
        std::mutex mutex;
        std::shared_ptr<RemoteDesktopSession> session;

        std::expected<std::shared_ptr<RemoteDesktopSession>, std::string> get()
        {
            std::lock_guard lock(mutex);
            if (!session) {
                auto bus = PortalBus::connect();
                if (!bus)
                    return std::unexpected(bus.error());
                session = std::make_shared<RemoteDesktopSession>(std::move(*bus));
            }
            return session;
        }
    };
    auto shared = std::make_shared<Shared>();
    // Both closures hold `shared`, so the session lives as long as either of them, or an injector
    // made from them, does.
    auto input = [shared, options]() -> std::expected<std::unique_ptr<InputInjector>, std::string> {
        auto session = shared->get();
        if (!session)
            return std::unexpected(session.error());
        auto layout_has = options.layout_has;
        if (!layout_has) {
            // A snapshot: a layout switched later is seen by the next injector, not by this one.
            // Copies of the function share the one set.
            auto keysyms = std::make_shared<std::set<std::uint32_t>>(desktop_layout_keysyms());
            layout_has = [keysyms](std::uint32_t sym) { return keysyms->contains(sym); };
        }
        return std::make_unique<RemoteDesktopInjector>(std::move(*session), options, std::move(layout_has));
    };
    auto prepare = [shared] {
        auto session = shared->get();
        if (!session)
            return;
        // An error is only logged here. The first key calls `started` again and returns the stored
        // refusal, or makes a new attempt if nothing was refused.
        if (auto started = (*session)->start(); !started)
            log().warn("Typing: {}", started.error());
    };
    return {std::move(input), std::move(prepare)};
}

InputInjectorFactory make_remote_desktop_injector(RemoteDesktopOptions options)
{
    // Dropping `prepare` loses nothing but the early question; `input` keeps the shared session
    // alive by itself.
    return make_remote_desktop_input(std::move(options)).input;
}

}
