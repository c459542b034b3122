/*
 * Exercises the two coroutine primitives on a real runtime: Notify, which stores at most one
 * permit, and AsyncMutex, which admits one coroutine at a time. Short timers force the
 * interleavings, so that waiting, cancellation and contention really occur.
 */
#include "core/async_mutex.hpp"
#include "core/notify.hpp"
#include "core/runtime.hpp"
#include "support/run_coroutine.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

using namespace sayo;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

TEST(Notify, KeepsOnePermitAndWakesAWaiter)
{
    Runtime runtime(2, 1);
    Notify notify(runtime.executor());
    notify.notify();
    notify.notify();
    EXPECT_TRUE(notify.try_take());
    EXPECT_FALSE(notify.try_take()) << "two notifications store one permit";

    // The closure temporary lives until the end of this full expression, so its captures stay
    // valid while the coroutine runs.
    auto waited = test::run_coroutine(runtime.executor(), [&]() -> asio::awaitable<bool> {
        asio::steady_timer later(co_await asio::this_coro::executor, 50ms);
        auto wake = [&]() -> asio::awaitable<void> {
            co_await later.async_wait(asio::use_awaitable);
            notify.notify();
        };
        // The permit was taken above, so the wait can finish only through the notification sent 50
        // ms later.
        co_await (notify.wait() && wake());
        co_return true;
    }());
    EXPECT_TRUE(waited);
}

TEST(Notify, AWaitThatLosesARaceLeavesThePermitForTheNextOne)
{
    Runtime runtime(2, 1);
    Notify notify(runtime.executor());
    test::run_coroutine(runtime.executor(), [&]() -> asio::awaitable<void> {
        asio::steady_timer soon(co_await asio::this_coro::executor, 10ms);
        // No permit exists, so the timer wins and the wait is cancelled. A cancelled waiter that
        // stayed queued would swallow the notification below.
        co_await (notify.wait() || soon.async_wait(asio::use_awaitable));
    }());
    notify.notify();
    EXPECT_TRUE(notify.try_take());
}

TEST(AsyncMutex, SerialisesCoroutines)
{
    Runtime runtime(2, 1);
    AsyncMutex mutex(runtime.executor());
    int inside = 0;
    int most_inside = 0;
    auto worker = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 20; ++i) {
            auto guard = co_await mutex.lock();
            most_inside = std::max(most_inside, ++inside);
            asio::steady_timer pause(co_await asio::this_coro::executor, 1ms);
            // Suspending while holding the guard gives the other two workers a chance to enter;
            // without mutual exclusion, most_inside would exceed 1.
            co_await pause.async_wait(asio::use_awaitable);
            --inside;
        }
    };
    test::run_coroutine(runtime.executor(), [&]() -> asio::awaitable<void> { co_await (worker() && worker() && worker()); }());
    EXPECT_EQ(most_inside, 1);
}
