#include "platform/linux/portal_bus.hpp"

#include <atomic>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <gio/gio.h>
#include <thread>

namespace sayo::platform::portal {

namespace {

constexpr char const* portal_name = "org.freedesktop.portal.Desktop";
constexpr char const* desktop_path = "/org/freedesktop/portal/desktop";

std::string take_message(GError* error)
{
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

struct SignalCallback {
    std::function<void(GVariant*)> callback;
};

void on_signal(GDBusConnection*, char const*, char const*, char const*, char const*, GVariant* params, gpointer data)
{
    static_cast<SignalCallback*>(data)->callback(params);
}

void free_signal_callback(gpointer data)
{
    delete static_cast<SignalCallback*>(data);
}

}

void VariantDeleter::operator()(GVariant* v) const
{
    if (v != nullptr)
        g_variant_unref(v);
}

std::string string_of(GVariant* value)
{
    if (value == nullptr)
        return {};
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        return g_variant_get_string(value, nullptr);
    return {};
}

struct PortalBus::State {
    GMainContext* context {nullptr};
    GMainLoop* loop {nullptr};
    std::thread thread;
    std::atomic<unsigned> counter {0};
    // One job at a time from other threads: a job waiting for a Response iterates the context,
    // which would otherwise start the next job inside it.
    std::mutex jobs;
};

std::expected<std::unique_ptr<PortalBus>, std::string> PortalBus::connect()
{
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr)
        return std::unexpected("no session bus: " + take_message(error));
    // A connection of our own, not the process's shared one: its signals go to our thread.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (connection == nullptr)
        return std::unexpected("cannot connect to the session bus: " + take_message(error));
    g_dbus_connection_set_exit_on_close(connection, FALSE);

    auto state = std::make_unique<State>();
    state->context = g_main_context_new();
    state->loop = g_main_loop_new(state->context, FALSE);
    std::promise<void> started;
    auto ready = started.get_future();
    state->thread = std::thread([s = state.get(), &started] {
        g_main_context_push_thread_default(s->context);
        // The loop is running once this idle callback fires: `run` may hand work over from then on.
        GSource* idle = g_idle_source_new();
        g_source_set_callback(idle, [](gpointer p) -> gboolean { static_cast<std::promise<void>*>(p)->set_value(); return G_SOURCE_REMOVE; }, &started, nullptr);
        g_source_attach(idle, s->context);
        g_source_unref(idle);
        g_main_loop_run(s->loop);
        g_main_context_pop_thread_default(s->context);
    });
    ready.wait();
    return std::unique_ptr<PortalBus>(new PortalBus(std::move(state), connection));
}

PortalBus::PortalBus(std::unique_ptr<State> state, GDBusConnection* connection)
    : m_state(std::move(state)), m_connection(connection)
{
}

PortalBus::~PortalBus()
{
    g_main_loop_quit(m_state->loop);
    m_state->thread.join();
    // Callbacks of subscriptions still there are freed with the connection's last reference.
    g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
    g_object_unref(m_connection);
    // Pending idle work of callbacks (none is queued once the thread is gone) goes with the context.
    g_main_loop_unref(m_state->loop);
    g_main_context_unref(m_state->context);
}

void PortalBus::run(std::function<void()> work)
{
    if (g_main_context_is_owner(m_state->context)) {
        work();
        return;
    }
    struct Job {
        std::function<void()> work;
        std::promise<void> done;
    };
    std::lock_guard lock(m_state->jobs);
    Job job {std::move(work), {}};
    auto done = job.done.get_future();
    g_main_context_invoke(m_state->context, [](gpointer p) -> gboolean {
        auto* j = static_cast<Job*>(p);
        j->work();
        j->done.set_value();
        return G_SOURCE_REMOVE;
    }, &job);
    done.wait();
}

std::expected<Variant, std::string> PortalBus::call(char const* interface, char const* method, GVariant* params, std::chrono::milliseconds timeout,
    bool* answered)
{
    return call_at(desktop_path, interface, method, params, timeout, answered);
}

std::expected<Variant, std::string> PortalBus::call_at(std::string const& path, char const* interface, char const* method,
    GVariant* params, std::chrono::milliseconds timeout, bool* answered)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(m_connection, portal_name, path.c_str(), interface, method, params, nullptr,
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()), nullptr, &error);
    if (answered != nullptr)
        *answered = reply != nullptr || g_dbus_error_is_remote_error(error);
    if (reply == nullptr)
        return std::unexpected(take_message(error));
    return Variant(reply);
}

std::expected<Variant, std::string> PortalBus::property(char const* interface, char const* name)
{
    auto reply = call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name));
    if (!reply)
        return std::unexpected(reply.error());
    GVariant* value = nullptr;
    g_variant_get(reply->get(), "(v)", &value);
    return Variant(value);
}

std::string PortalBus::token(std::string_view prefix)
{
    return fmt::format("{}{}_{}", prefix, static_cast<unsigned>(getpid()), ++m_state->counter);
}

unsigned PortalBus::subscribe(char const* interface, char const* member, std::function<void(GVariant*)> callback)
{
    return subscribe_at(desktop_path, interface, member, std::move(callback));
}

unsigned PortalBus::subscribe_at(std::string const& path, char const* interface, char const* member, std::function<void(GVariant*)> callback)
{
    return g_dbus_connection_signal_subscribe(m_connection, portal_name, interface, member, path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_signal, new SignalCallback {std::move(callback)}, free_signal_callback);
}

void PortalBus::unsubscribe(unsigned id)
{
    if (id != 0)
        g_dbus_connection_signal_unsubscribe(m_connection, id);
}

std::expected<Variant, std::string> PortalBus::request(char const* interface, char const* method,
    std::function<GVariant*(std::string const&)> const& params, std::chrono::milliseconds timeout)
{
    // The request's object path is known before the call: subscribing first means the Response
    // cannot come before we listen for it.
    std::string sender = g_dbus_connection_get_unique_name(m_connection);
    sender.erase(0, sender.find_first_not_of(':'));
    for (auto& c : sender)
        if (c == '.')
            c = '_';
    auto const handle_token = token("sayo");
    auto path = fmt::format("{}/request/{}/{}", desktop_path, sender, handle_token);

    struct Answer {
        bool done {false};
        guint32 response {2};
        Variant results;
    } answer;
    auto on_response = [&answer](GVariant* p) {
        GVariant* results = nullptr;
        g_variant_get(p, "(u@a{sv})", &answer.response, &results);
        answer.results.reset(results);
        answer.done = true;
    };
    auto id = subscribe_at(path, "org.freedesktop.portal.Request", "Response", on_response);
    auto reply = call(interface, method, params(handle_token));
    if (!reply) {
        unsubscribe(id);
        return std::unexpected(reply.error());
    }
    GVariant* handle = g_variant_get_child_value(reply->get(), 0);
    auto const returned = string_of(handle);
    g_variant_unref(handle);
    if (returned != path && !answer.done) {
        // A portal older than handle tokens picks the path itself.
        unsubscribe(id);
        path = returned;
        id = subscribe_at(path, "org.freedesktop.portal.Request", "Response", on_response);
    }

    bool timed_out = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(timer, [](gpointer p) -> gboolean { *static_cast<bool*>(p) = true; return G_SOURCE_REMOVE; }, &timed_out, nullptr);
    g_source_attach(timer, m_state->context);
    while (!answer.done && !timed_out)
        g_main_context_iteration(m_state->context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    unsubscribe(id);

    if (!answer.done) {
        (void)call_at(path, "org.freedesktop.portal.Request", "Close", nullptr);
        return std::unexpected(fmt::format("the desktop portal did not answer {} within {} s", method, timeout.count() / 1000));
    }
    switch (answer.response) {
    case 0: return std::move(answer.results);
    case 1: return std::unexpected(fmt::format("{} was cancelled on the desktop", method));
    default: return std::unexpected(fmt::format("the desktop portal refused {}", method));
    }
}

}
