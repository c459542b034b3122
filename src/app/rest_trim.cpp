/*
 * Runs a callback once a quiet period has passed with no dictation going on. Ending a dictation or
 * a nudge starts the wait afresh, and a new dictation cancels it. The busy flag, the generation
 * and the current timer are shared between callers and the timer's handler, so they change only
 * under the mutex.
 */
#include "app/rest_trim.hpp"

#include "core/log.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sayo::app {

std::shared_ptr<RestTrim> RestTrim::create(boost::asio::any_io_executor executor, std::chrono::milliseconds quiet, Trim trim)
{
    return std::shared_ptr<RestTrim>(new RestTrim(std::move(executor), quiet, std::move(trim)));
}

RestTrim::RestTrim(boost::asio::any_io_executor executor, std::chrono::milliseconds quiet, Trim trim)
    : m_executor(std::move(executor))
    , m_quiet(quiet)
    , m_trim(std::move(trim))
{
}

void RestTrim::busy()
{
    std::lock_guard lock(m_mutex);
    m_busy = true;
    // Cancelling cannot recall a handler that is already queued as expired; the raised generation
    // makes that one return without trimming.
    ++m_generation;
    if (m_timer)
        m_timer->cancel();
}

void RestTrim::idle()
{
    std::unique_lock lock(m_mutex);
    m_busy = false;
    arm(lock);
}

void RestTrim::nudge()
{
    std::unique_lock lock(m_mutex);
    if (!m_busy)
        arm(lock);
}

void RestTrim::arm(std::unique_lock<std::mutex>&)
{
    // The last call wins: an earlier wait still running finds its generation outdated.
    auto generation = ++m_generation;
    if (m_timer)
        m_timer->cancel();
    m_timer = std::make_shared<boost::asio::steady_timer>(m_executor, m_quiet);
    // The weak pointer lets the object die during a wait, while the captured timer lives until its
    // own handler has run.
    m_timer->async_wait([weak = weak_from_this(), timer = m_timer, generation](boost::system::error_code error) {
        if (error)
            return;
        auto self = weak.lock();
        if (!self)
            return;
        {
            std::lock_guard lock(self->m_mutex);
            if (self->m_generation != generation || self->m_busy)
                return;
            self->m_timer.reset();
        }
        // Called with the mutex released, so the callback may itself call busy, idle or nudge
        // without deadlocking.
        self->m_trim();
    });
}

void give_back_free_heap()
{
#if defined(__GLIBC__)
    auto before = mallinfo2();
    malloc_trim(0);
    // fordblks: the free space inside the heap, which malloc_trim hands back page by page.
    log().debug("At rest: {} KiB of heap in use, {} KiB free handed back to the system", (before.uordblks + before.hblkhd) / 1024,
        before.fordblks / 1024);
#endif
}

}
