/*
 * Starts the io threads and the blocking pool, and stops and joins them on shutdown or
 * destruction.
 */
#include "core/runtime.hpp"

namespace sayo {

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : m_work(m_io.get_executor())
    , m_blocking(blocking_threads)
{
    for (unsigned i = 0; i < io_threads; ++i)
        m_threads.emplace_back([this] { m_io.run(); });
}

Runtime::~Runtime()
{
    shutdown();
}

void Runtime::shutdown()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_work.reset();
    m_io.stop();
    // Clearing joins the threads, so shutdown must not be called from an io thread.
    m_threads.clear();
    m_blocking.stop();
    m_blocking.join();
}

}
