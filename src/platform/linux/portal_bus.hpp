#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace sayo::platform::portal {

struct VariantDeleter {
    void operator()(GVariant* v) const;
};
// An owned (sunk) GVariant.
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

// The desktop portal (org.freedesktop.portal.Desktop) over a session-bus connection and a thread
// of its own, whose main context delivers the portal's signals. Everything that touches the
// connection runs on that thread through `run`; calls made there may wait for the portal's
// answers (the Request/Response pattern) without blocking any other thread's loop.
class PortalBus {
public:
    // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS) and starts the thread.
    static std::expected<std::unique_ptr<PortalBus>, std::string> connect();
    ~PortalBus();
    PortalBus(PortalBus const&) = delete;
    PortalBus& operator=(PortalBus const&) = delete;

    // Runs `work` on the bus thread and waits for it (at once when called there).
    void run(std::function<void()> work);

    // --- on the bus thread only ---

    GDBusConnection* connection() const { return m_connection; }

    // A method of the portal's desktop object; `params` is sunk. The reply, or why not; when
    // `answered` is given it tells whether the portal replied (an error reply means the call was
    // refused) or the call went unanswered (timed out, the bus went away), so may have been done.
    std::expected<Variant, std::string> call(char const* interface, char const* method, GVariant* params,
        std::chrono::milliseconds timeout = std::chrono::seconds(5), bool* answered = nullptr);
    // A method on another of the portal's objects (a session).
    std::expected<Variant, std::string> call_at(std::string const& path, char const* interface, char const* method,
        GVariant* params, std::chrono::milliseconds timeout = std::chrono::seconds(5), bool* answered = nullptr);

    // A property of the portal's desktop object: its value, or why it has none (an interface the
    // portal does not offer on this desktop).
    std::expected<Variant, std::string> property(char const* interface, char const* name);

    // A call that answers through a Request object: `params` is built for the handle token the
    // request will carry (it goes in the call's options as "handle_token"); the results vardict
    // of the Response signal once it comes with response 0, or why not (cancelled by the user,
    // refused, no answer within `timeout`).
    std::expected<Variant, std::string> request(char const* interface, char const* method,
        std::function<GVariant*(std::string const& handle_token)> const& params, std::chrono::milliseconds timeout);

    // Subscribes to a signal of the portal's desktop object; the callback runs on the bus thread
    // with the signal's parameters. The subscription lasts until `unsubscribe` or the bus goes.
    unsigned subscribe(char const* interface, char const* member, std::function<void(GVariant* params)> callback);
    // Subscribes to a signal on any of the portal's object paths (a session's Closed).
    unsigned subscribe_at(std::string const& path, char const* interface, char const* member, std::function<void(GVariant* params)> callback);
    void unsubscribe(unsigned id);

    // A fresh token for a request or a session: `prefix` and a counter.
    std::string token(std::string_view prefix);

private:
    struct State;
    explicit PortalBus(std::unique_ptr<State> state, GDBusConnection* connection);
    std::unique_ptr<State> m_state;
    GDBusConnection* m_connection;
};

// The text of an "s" or "o" value (portal 1.16 sends session handles as "s", the documents say
// "o"); empty for any other type or a null value.
std::string string_of(GVariant* value);

}
