#pragma once

// The real xdg-desktop-portal on a private session bus, its desktop backend faked by
// python3-dbusmock (portal_mock.py). The portal is not started here: the bus starts it on the
// first call, from its own service file, with the environment that
// dbus-update-activation-environment gave the bus (the portal files' folder and the desktop's
// name), as on a real desktop.

#include "support/background_process.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gio/gio.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sayo::test {

struct GVariantFree {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using OwnedVariant = std::unique_ptr<GVariant, GVariantFree>;

struct PortalSessionOptions {
    // The backend interfaces the portal file offers for this desktop.
    std::vector<std::string> interfaces {"org.freedesktop.impl.portal.GlobalShortcuts", "org.freedesktop.impl.portal.RemoteDesktop"};
    // The mock's parameters, a JSON object ("start": "cancel" refuses consent).
    std::string parameters {"{}"};
    // A session bus already there (an X display's); empty: one of the session's own.
    std::string bus_address {};
};

class PortalSession {
public:
    static constexpr char const* backend_name = "org.freedesktop.impl.portal.SayoTest";
    static constexpr char const* desktop_path = "/org/freedesktop/portal/desktop";

    explicit PortalSession(PortalSessionOptions const& options = {})
    {
        using namespace std::chrono_literals;
        auto const portals = m_dir / "portals";
        std::filesystem::create_directories(portals);
        std::ofstream file(portals / "sayotest.portal");
        file << "[portal]\nDBusName=" << backend_name << "\nInterfaces=";
        for (auto const& i : options.interfaces)
            file << i << ';';
        file << "\nUseIn=sayotest\n";
        file.close();

        std::map<std::string, std::string> env {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
        m_address = options.bus_address;
        if (m_address.empty()) {
            m_bus.emplace(std::vector<std::string> {"dbus-daemon", "--session", "--nofork", "--print-address=1"}, env);
            m_address = m_bus->read_line();
            if (m_address.empty())
                throw std::runtime_error("dbus-daemon printed no address");
        }
        env["DBUS_SESSION_BUS_ADDRESS"] = m_address;
        // The code under test finds the bus and the desktop as an application would.
        setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
        setenv("XDG_CURRENT_DESKTOP", "sayotest", 1);
        unsetenv("DISPLAY");

        auto updated = run_process({"/usr/bin/dbus-update-activation-environment", "XDG_CURRENT_DESKTOP=sayotest",
                                       "XDG_DESKTOP_PORTAL_DIR=" + portals.string()}, env, 10s);
        if (updated.exit_code != 0)
            throw std::runtime_error("dbus-update-activation-environment failed: " + updated.err);

        m_mock.emplace(std::vector<std::string> {"/usr/bin/python3", "-m", "dbusmock", "--template", SAYO_PORTAL_MOCK, "-p", options.parameters}, env);

        GError* error = nullptr;
        m_connection = g_dbus_connection_new_for_address_sync(m_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (m_connection == nullptr) {
            std::string why = error->message;
            g_clear_error(&error);
            throw std::runtime_error("cannot reach the private bus: " + why);
        }
        auto const until = std::chrono::steady_clock::now() + 20s;
        while (!backend_up()) {
            if (std::chrono::steady_clock::now() > until || !m_mock->running())
                throw std::runtime_error("the dbusmock backend did not come up");
            std::this_thread::sleep_for(50ms);
        }
    }
    ~PortalSession()
    {
        if (m_connection != nullptr)
            g_object_unref(m_connection);
    }
    PortalSession(PortalSession const&) = delete;
    PortalSession& operator=(PortalSession const&) = delete;

    // A method of the mock's own interface (org.freedesktop.DBus.Mock); throws when it fails.
    OwnedVariant mock(char const* method, GVariant* args = nullptr, char const* reply_type = nullptr)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_connection, backend_name, desktop_path, "org.freedesktop.DBus.Mock", method, args,
            reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (reply == nullptr) {
            std::string why = error->message;
            g_clear_error(&error);
            throw std::runtime_error(std::string("mock ") + method + ": " + why);
        }
        return OwnedVariant(reply);
    }

private:
    bool backend_up()
    {
        GVariant* reply = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", backend_name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply == nullptr)
            return false;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned != FALSE;
    }

    TempDir m_dir;
    std::optional<BackgroundProcess> m_bus;
    std::string m_address;
    std::optional<BackgroundProcess> m_mock;
    GDBusConnection* m_connection {nullptr};
};

}
