#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <stdexcept>

namespace sayo::test {

// Runs an awaitable on `executor` and waits for its result; a coroutine that has not finished
// within `deadline` fails the test instead of hanging it.
template<typename Executor, typename Awaitable>
auto run_coroutine(Executor executor, Awaitable awaitable, std::chrono::seconds deadline = std::chrono::seconds(20))
{
    auto future = boost::asio::co_spawn(executor, std::move(awaitable), boost::asio::use_future);
    if (future.wait_for(deadline) != std::future_status::ready)
        throw std::runtime_error("coroutine did not finish before its deadline");
    return future.get();
}

}
