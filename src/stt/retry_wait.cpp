/*
 * Computes the doubling pause between attempts and waits it out on the calling coroutine's
 * executor.
 */
#include "stt/retry_wait.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace sayo::stt {

namespace asio = boost::asio;

std::chrono::milliseconds retry_pause(unsigned failures)
{
    // `failures` must be at least 1, since 0 would wrap the shift count; 3 gives 1000 × 4 = 4000
    // ms.
    return std::chrono::milliseconds(1000) * (1u << (failures - 1));
}

asio::awaitable<bool> wait_before_retry(unsigned failures)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, retry_pause(failures));
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
}

}
