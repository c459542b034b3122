/*
 * Binds dictation shortcuts through the desktop's GlobalShortcuts portal and turns its Activated
 * and Deactivated signals into pressed and released events for one handler. The service subscribes
 * once at creation, then keeps at most one portal session, replaced by a new one with the full
 * list whenever a shortcut is added. A shortcut is known to the portal by an id made from its
 * place in that list, and signals are matched back the same way. Session, list and held flags are
 * used on the bus thread, where the handler runs too.
 */
#include "platform/linux/portal_shortcuts.hpp"

#include "core/log.hpp"
#include "hotkey/desktop_bindings.hpp"
#include "platform/linux/portal_bus.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <utility>
#include <vector>

namespace sayo::platform::portal {

using hotkey::KeyEvent;
using hotkey::Modifier;
using hotkey::Shortcut;

namespace {

constexpr char const* interface_name = "org.freedesktop.portal.GlobalShortcuts";
// KDE stores the shortcuts under the session token: the same token every start keeps the
// user's own trigger, when they changed it, attached to the same entry.
constexpr char const* session_token = "sayo_dictation";

// Index 0 gives "dictation", index 1 "dictation_2". The id depends on the position alone, so new
// shortcuts are appended: moving an entry would attach it to another one's trigger.
std::string shortcut_id(std::size_t index)
{
    return index == 0 ? std::string("dictation") : fmt::format("dictation_{}", index + 1);
}

// The a(sa{sv}) list of BindShortcuts and of CreateSession's "shortcuts" option.
GVariant* shortcut_list(std::vector<Shortcut> const& shortcuts)
{
    // The result is floating and is consumed by the container it is put into, so each request
    // builds a list of its own.
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (std::size_t i = 0; i < shortcuts.size(); ++i) {
        GVariantBuilder info;
        g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&info, "{sv}", "description", g_variant_new_string("Sayo: dictate"));
        g_variant_builder_add(&info, "{sv}", "preferred_trigger", g_variant_new_string(preferred_trigger(shortcuts[i]).c_str()));
        g_variant_builder_add(&list, "(s@a{sv})", shortcut_id(i).c_str(), g_variant_builder_end(&info));
    }
    return g_variant_builder_end(&list);
}

}

// Modifiers come in a fixed order whatever the order they were set in: Alt and Control held with a
// key give "CTRL+ALT+" and the key's name. Without modifiers it is the name alone.
std::string preferred_trigger(Shortcut const& shortcut)
{
    std::string text;
    for (auto [modifier, name] : {std::pair {Modifier::Control, "CTRL"}, {Modifier::Alt, "ALT"}, {Modifier::Shift, "SHIFT"}, {Modifier::Super, "LOGO"}}) {
        if (shortcut.modifiers.has(modifier)) {
            text += name;
            text += '+';
        }
    }
    return text + std::string(hotkey::keysym_name(shortcut.key));
}

bool global_shortcuts_available()
{
    auto bus = PortalBus::connect();
    if (!bus)
        return false;
    // Any readable version will do; its value is not looked at. The bus made for this question
    // closes on return.
    bool available = false;
    (*bus)->run([&] { available = (*bus)->property(interface_name, "version").has_value(); });
    return available;
}

// Lives on the heap at a fixed address, because the signal callbacks keep a plain pointer to it
// while its owner is moved into the service.
struct PortalHotkeyService::State {
    hotkey::ShortcutHandler handler;
    std::unique_ptr<PortalBus> bus;
    unsigned activated {0};
    unsigned deactivated {0};
    // Bus thread only from here on.
    std::string session;
    // `held` runs parallel to this list, one flag per shortcut, so the two are resized together
    // when a session opens.
    std::vector<Shortcut> shortcuts;
    std::vector<bool> held;

    void on_event(GVariant* params, KeyEvent event)
    {
        // This child is a new reference and must be released, while `id` below points into
        // `params` and holds only during the callback.
        GVariant* session_value = g_variant_get_child_value(params, 0);
        auto const from = string_of(session_value);
        g_variant_unref(session_value);
        char const* id = nullptr;
        g_variant_get_child(params, 1, "&s", &id);
        // The timestamp (child 2) has no defined base, and KDE sends 0: it is not used.
        if (session.empty() || from != session)
            return;
        for (std::size_t i = 0; i < shortcuts.size(); ++i) {
            if (shortcut_id(i) != id)
                continue;
            bool const pressed = event == KeyEvent::Pressed;
            // Lets through changes only: a second Activated in a row is dropped, and so is a
            // Deactivated for a shortcut not held. The handler therefore sees presses and releases
            // alternate for each shortcut within a session.
            if (held[i] == pressed)
                return;
            held[i] = pressed;
            // Called on the bus thread, so further signals wait until the handler returns.
            handler(shortcuts[i], event);
            return;
        }
    }

    void close_session()
    {
        if (session.empty())
            return;
        // A failed Close is logged and the path forgotten anyway, so that late signals from that
        // session no longer match. `shortcuts` is left as it is; callers that want it gone clear
        // it.
        if (auto closed = bus->call_at(session, "org.freedesktop.portal.Session", "Close", nullptr); !closed)
            log().warn("Hotkey: the portal did not close the shortcut session: {}", closed.error());
        session.clear();
        held.assign(held.size(), false);
    }

    std::expected<void, std::string> open_session(std::vector<Shortcut> const& wanted)
    {
        auto created = bus->request(interface_name, "CreateSession", [&](std::string const& handle_token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
            g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token));
            g_variant_builder_add(&options, "{sv}", "shortcuts", shortcut_list(wanted));
            return g_variant_new("(@a{sv})", g_variant_builder_end(&options));
        }, std::chrono::seconds(30));
        if (!created)
            return std::unexpected(created.error());
        GVariant* handle = g_variant_lookup_value(created->get(), "session_handle", nullptr);
        auto path = string_of(handle);
        if (handle != nullptr)
            g_variant_unref(handle);
        // An absent handle arrives as an empty text and stops here, before the path is used in the
        // "o" field of BindShortcuts.
        if (!g_variant_is_object_path(path.c_str()))
            return std::unexpected(std::string("the desktop portal gave no shortcut session"));
        // Set before binding, since `close_session` needs the path if BindShortcuts fails, and a
        // signal that comes early can already be matched.
        session = path;
        shortcuts = wanted;
        held.assign(wanted.size(), false);

        // BindShortcuts may show the desktop's dialog where the user confirms or changes the trigger.
        auto bound = bus->request(interface_name, "BindShortcuts", [&](std::string const& handle_token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
            return g_variant_new("(o@a(sa{sv})s@a{sv})", session.c_str(), shortcut_list(wanted), "", g_variant_builder_end(&options));
        }, std::chrono::minutes(2));
        if (!bound) {
            close_session();
            return std::unexpected(bound.error());
        }
        // Read for the log alone: a reply without the list still counts as bound.
        GVariant* list = g_variant_lookup_value(bound->get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
        if (list != nullptr) {
            GVariantIter iter;
            g_variant_iter_init(&iter, list);
            char const* id = nullptr;
            GVariant* info = nullptr;
            // "&s" borrows the id from the list, whereas "@a{sv}" hands over a reference on each
            // pass, released at the end of the loop body.
            while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &info)) {
                char const* trigger = nullptr;
                if (g_variant_lookup(info, "trigger_description", "&s", &trigger))
                    log().info("Hotkey: the desktop bound {} to \"{}\"", id, trigger);
                g_variant_unref(info);
            }
            g_variant_unref(list);
        }
        return {};
    }
};

std::expected<std::shared_ptr<PortalHotkeyService>, std::string> PortalHotkeyService::create(hotkey::ShortcutHandler handler)
{
    auto bus = PortalBus::connect();
    if (!bus)
        return std::unexpected(bus.error());
    auto state = std::make_unique<State>();
    state->handler = std::move(handler);
    state->bus = std::move(*bus);
    std::expected<void, std::string> ready;
    auto* s = state.get();
    s->bus->run([&] {
        // Reading the property shows whether the interface exists, so a desktop without it fails
        // here, before anything is subscribed.
        if (auto version = s->bus->property(interface_name, "version"); !version) {
            ready = std::unexpected("no global shortcut service: the desktop portal has no GlobalShortcuts (" + version.error() + ")");
            return;
        }
        // Subscribed before any session exists; `on_event` drops signals as long as `session` is
        // empty.
        s->activated = s->bus->subscribe(interface_name, "Activated", [s](GVariant* p) { s->on_event(p, KeyEvent::Pressed); });
        s->deactivated = s->bus->subscribe(interface_name, "Deactivated", [s](GVariant* p) { s->on_event(p, KeyEvent::Released); });
    });
    if (!ready)
        return std::unexpected(ready.error());
    return std::shared_ptr<PortalHotkeyService>(new PortalHotkeyService(std::move(state)));
}

PortalHotkeyService::PortalHotkeyService(std::unique_ptr<State> state) : m_state(std::move(state)) {}

PortalHotkeyService::~PortalHotkeyService()
{
    auto* s = m_state.get();
    // Done on the bus thread, and waited for, so no callback can be running with the state pointer
    // while the state is destroyed.
    s->bus->run([s] {
        s->close_session();
        s->bus->unsubscribe(s->activated);
        s->bus->unsubscribe(s->deactivated);
    });
}

std::expected<void, hotkey::ShortcutRefusal> PortalHotkeyService::register_shortcut(Shortcut const& shortcut)
{
    auto* s = m_state.get();
    std::expected<void, std::string> result;
    s->bus->run([&] {
        // The whole list is bound anew: with A registered, adding B closes A's session and opens
        // one with A and B, where A keeps its id "dictation". If opening fails, nothing stays
        // bound, A included, and the next call starts from an empty list.
        auto wanted = s->session.empty() ? std::vector<Shortcut> {} : s->shortcuts;
        wanted.push_back(shortcut);
        s->close_session();
        result = s->open_session(wanted);
        if (!result)
            s->shortcuts.clear();
    });
    if (!result) {
        log().warn("Hotkey: the desktop portal did not bind {}: {}", hotkey::describe(shortcut), result.error());
        return std::unexpected(hotkey::ShortcutRefusal {hotkey::ShortcutRefusal::Reason::Failed, result.error()});
    }
    return {};
}

std::expected<void, std::string> PortalHotkeyService::unregister_all()
{
    auto* s = m_state.get();
    // Closing comes first because it resets the flags of the old list. A portal that fails to
    // close the session is only logged, so the method reports success either way.
    s->bus->run([s] {
        s->close_session();
        s->shortcuts.clear();
        s->held.clear();
    });
    return {};
}

}
