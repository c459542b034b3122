/*
 * Hands work to the thread that owns GLib's default main context and blocks the caller until it is
 * done or the deadline passes. GtkThread supplies such a thread where there is none, and its start
 * returns only once GTK's initialisation has succeeded or failed.
 */
#include "platform/linux/gtk_ui.hpp"

#include <future>
#include <gtk/gtk.h>

namespace sayo::platform::linux_x11 {

namespace {

gboolean run_once(gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void destroy_work(gpointer data)
{
    delete static_cast<std::function<void()>*>(data);
}

}

std::expected<void, std::string> MainContextUi::run(std::function<void()> work)
{
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // On the heap, with a shared promise, because the queued task can outlive this call.
    auto* task = new std::function<void()>([work = std::move(work), done] {
        work();
        done->set_value();
    });
    // On the UI thread itself, run in place: waiting for our own loop would never end. Elsewhere
    // always queue (g_main_context_invoke would run it on the caller while nobody owns the context).
    if (g_main_context_is_owner(g_main_context_default())) {
        run_once(task);
        destroy_work(task);
        return {};
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, task, destroy_work);
    // A time-out does not cancel the work, which may still run later; it must own whatever it
    // uses.
    if (finished.wait_for(m_deadline) != std::future_status::ready)
        return std::unexpected("the UI thread did not answer");
    return {};
}

std::expected<std::unique_ptr<GtkThread>, std::string> GtkThread::start()
{
    std::unique_ptr<GtkThread> self(new GtkThread());
    std::promise<bool> initialised;
    auto ready = initialised.get_future();
    self->m_thread = std::thread([&initialised] {
        if (!gtk_init_check(nullptr, nullptr)) {
            initialised.set_value(false);
            return;
        }
        initialised.set_value(true);
        gtk_main();
    });
    // Joining here leaves the destructor no thread to stop, so it queues no quit for a loop that
    // never ran.
    if (!ready.get()) {
        self->m_thread.join();
        return std::unexpected("cannot initialise GTK (is an X display available?)");
    }
    return self;
}

GtkThread::~GtkThread()
{
    if (!m_thread.joinable())
        return;
    // Queued so that the quit runs inside the loop, even if gtk_main has not been entered yet.
    g_idle_add([](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
    m_thread.join();
}

}
