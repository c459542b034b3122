#pragma once

// The tray of a running program as a StatusNotifier host sees it: a StatusNotifier watcher on a
// display's private session bus, the program's item found there, its menu read (dbusmenu
// GetLayout) and clicked (dbusmenu Event "clicked") without pixels.

#include "support/background_process.hpp"

#include <chrono>
#include <gio/gio.h>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sayo::test {

namespace tray_detail {

template<typename F>
bool poll_until(F done, std::chrono::milliseconds deadline)
{
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

}

struct VariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

// A client connection to the display's private session bus.
class Bus {
public:
    explicit Bus(std::string const& address)
    {
        GError* error = nullptr;
        m_connection = g_dbus_connection_new_for_address_sync(address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!m_connection) {
            std::string why = error ? error->message : "unknown";
            g_clear_error(&error);
            throw std::runtime_error("cannot reach the session bus: " + why);
        }
    }
    ~Bus() { g_object_unref(m_connection); }
    GDBusConnection* connection() const { return m_connection; }
    Bus(Bus const&) = delete;
    Bus& operator=(Bus const&) = delete;

    // The reply, or null (with the error in `last_error`).
    Variant call(std::string const& dest, std::string const& path, char const* iface, char const* method, GVariant* args, char const* reply_type)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_connection, dest.c_str(), path.c_str(), iface, method, args,
            reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (error) {
            last_error = error->message;
            g_clear_error(&error);
        }
        return Variant(reply);
    }

    Variant property(std::string const& dest, std::string const& path, char const* iface, char const* name)
    {
        auto reply = call(dest, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name), "(v)");
        if (!reply)
            return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply.get(), "(v)", &value);
        return Variant(value);
    }

    bool name_has_owner(char const* name)
    {
        auto r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name), "(b)");
        gboolean owned = FALSE;
        if (r)
            g_variant_get(r.get(), "(b)", &owned);
        return owned == TRUE;
    }

    std::string last_error;

private:
    GDBusConnection* m_connection {nullptr};
};

// `gtk-sni-tray-standalone --watcher` on the bus of `env`, owning org.kde.StatusNotifierWatcher.
// It now and then dies while it starts, even just after taking its name (its own host's call to
// the watcher is answered "unknown object" or "name not provided" and it gives up): it counts as
// up once it has kept the name for a while, and is started again when it dies first.
class StatusNotifierWatcher {
public:
    StatusNotifierWatcher(Bus& bus, std::map<std::string, std::string> const& env)
    {
        for (int attempt = 0; attempt < 4 && !m_up; ++attempt) {
            m_process.reset();
            m_process.emplace(std::vector<std::string> {"gtk-sni-tray-standalone", "--watcher"}, env);
            auto alive = [&] { return m_process->running() && bus.name_has_owner(name); };
            if (!tray_detail::poll_until([&] { return alive() || !m_process->running(); }, std::chrono::seconds(30)) || !alive())
                continue;
            // Its start-up ends within moments of taking the name; a death comes before that.
            auto const settled = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (alive() && std::chrono::steady_clock::now() < settled)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            m_up = alive();
        }
    }

    bool up() const { return m_up; }

    static constexpr char const* name = "org.kde.StatusNotifierWatcher";

private:
    std::optional<BackgroundProcess> m_process;
    bool m_up {false};
};

struct TrayRow {
    int id;
    std::string text; // "---" for a separator
};

// The tray of one running program, as a StatusNotifier host sees it.
class TrayOverDBus {
public:
    explicit TrayOverDBus(Bus& bus) : m_bus(bus) {}

    // Waits for the program's item at the watcher and reads where its menu is; true once the
    // menu has its ten rows.
    bool find(std::chrono::milliseconds deadline = std::chrono::seconds(30))
    {
        return tray_detail::poll_until([&] {
            auto items = m_bus.property(StatusNotifierWatcher::name, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                "RegisteredStatusNotifierItems");
            if (!items || g_variant_n_children(items.get()) == 0)
                return false;
            gsize length = 0;
            std::string entry = g_variant_get_string(Variant(g_variant_get_child_value(items.get(), 0)).get(), &length);
            // "service/path", or the bus name alone (this watcher), when the path is the library's.
            auto slash = entry.find('/');
            m_service = entry.substr(0, slash);
            Variant menu;
            for (std::string path : {slash == std::string::npos ? std::string() : entry.substr(slash),
                     std::string("/org/ayatana/NotificationItem/sayo"), std::string("/StatusNotifierItem")}) {
                if (path.empty())
                    continue;
                m_item_path = path;
                menu = m_bus.property(m_service, m_item_path, "org.kde.StatusNotifierItem", "Menu");
                if (menu)
                    break;
            }
            if (!menu)
                return false;
            m_menu_path = g_variant_get_string(menu.get(), nullptr);
            return rows().size() == 10;
        }, deadline);
    }

    std::vector<TrayRow> rows()
    {
        std::vector<TrayRow> out;
        auto reply = m_bus.call(m_service, m_menu_path, "com.canonical.dbusmenu", "GetLayout",
            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
        if (!reply)
            return out;
        Variant layout(g_variant_get_child_value(reply.get(), 1));
        Variant children(g_variant_get_child_value(layout.get(), 2));
        for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
            Variant boxed(g_variant_get_child_value(children.get(), i));
            Variant child(g_variant_get_variant(boxed.get()));
            TrayRow row {};
            Variant props;
            GVariant* p = nullptr;
            g_variant_get(child.get(), "(i@a{sv}@av)", &row.id, &p, nullptr);
            props.reset(p);
            char const* type = nullptr;
            char const* label = nullptr;
            if (g_variant_lookup(props.get(), "type", "&s", &type) && std::string(type) == "separator")
                row.text = "---";
            else if (g_variant_lookup(props.get(), "label", "&s", &label))
                row.text = label;
            out.push_back(row);
        }
        return out;
    }

    std::vector<std::string> labels()
    {
        std::vector<std::string> out;
        for (auto const& r : rows())
            out.push_back(r.text);
        return out;
    }

    // Waits until row `index` reads `text`.
    bool label_becomes(std::size_t index, std::string const& text, std::chrono::milliseconds deadline = std::chrono::seconds(15))
    {
        return tray_detail::poll_until([&] {
            auto all = labels();
            return all.size() > index && all[index] == text;
        }, deadline);
    }

    // Clicks row `index` the way a panel does.
    bool click(std::size_t index)
    {
        auto all = rows();
        if (all.size() <= index)
            return false;
        auto reply = m_bus.call(m_service, m_menu_path, "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", all[index].id, "clicked", g_variant_new_int32(0), 0u), nullptr);
        return reply != nullptr;
    }

    std::string title()
    {
        auto value = m_bus.property(m_service, m_item_path, "org.kde.StatusNotifierItem", "Title");
        return value ? g_variant_get_string(value.get(), nullptr) : "";
    }

private:
    Bus& m_bus;
    std::string m_service;
    std::string m_item_path;
    std::string m_menu_path;
};

// The menu of an idle program with its main window shown and the capsule hidden while idle
// (Russian) or kept visible (English).
inline std::vector<std::string> const russian_tray_rows {"Скрыть окно", "---", "Начать запись", "Оставлять капсулу видимой", "---",
    "Настройки", "История", "---", "О программе Sayo от Nolvik", "Выход"};
inline std::vector<std::string> const english_tray_rows {"Hide Window", "---", "Start Recording", "Hide Capsule When Idle", "---", "Settings",
    "History", "---", "About Sayo by Nolvik", "Quit"};

}
