#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace sayo {

namespace asio = boost::asio;

// The asynchronous runtime: one io_context run by a few threads for coroutines and network
// I/O, and a separate pool for blocking work (typing, clipboard, SQLite statements).
class Runtime {
public:
    explicit Runtime(unsigned io_threads = 2, unsigned blocking_threads = 4);
    ~Runtime();
    Runtime(Runtime const&) = delete;
    Runtime& operator=(Runtime const&) = delete;

    asio::io_context& io() { return m_io; }
    asio::any_io_executor executor() { return m_io.get_executor(); }
    asio::thread_pool& blocking_pool() { return m_blocking; }

    // Ends the io threads once the running handlers return; waits for them and the pool.
    void shutdown();

private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    asio::thread_pool m_blocking;
    std::vector<std::jthread> m_threads;
    bool m_stopped {false};
};

// Runs `work` on the blocking pool and resumes the awaiting coroutine with its result.
//
// Blocking work cannot be cancelled: the spawned job is bound to no cancellation slot, so a
// `co_await (a && b)` whose other branch throws waits for the work instead of leaving a cancelled
// job that throws "Operation canceled" out of the pool thread (which would end the program).
//
// Deliberately not a coroutine itself: g++ 12 may destroy a by-value argument of a coroutine
// twice when the call stands inside a co_await expression. Where a coroutine must take
// arguments, create the awaitable in a statement of its own and co_await it afterwards.
template<typename F>
auto run_blocking(asio::thread_pool& pool, F work) -> asio::awaitable<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R> || std::is_default_constructible_v<R>) {
        return asio::co_spawn(
            pool.get_executor(),
            [work = std::move(work)]() mutable -> asio::awaitable<R> { co_return work(); },
            asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    } else {
        // co_spawn needs a default-constructible result: carry it in an optional.
        auto spawned = asio::co_spawn(
            pool.get_executor(),
            [work = std::move(work)]() mutable -> asio::awaitable<std::optional<R>> { co_return work(); },
            asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
        return [](asio::awaitable<std::optional<R>> inner) -> asio::awaitable<R> { co_return std::move(*co_await std::move(inner)); }(std::move(spawned));
    }
}

}
