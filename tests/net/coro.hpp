#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <gtest/gtest.h>
#include <thread>

namespace sayo::test {

// An io_context on its own thread for the coroutines of one test.
class CoroRunner {
public:
    CoroRunner() : m_work(m_io.get_executor()), m_thread([this] { m_io.run(); }) {}
    ~CoroRunner()
    {
        m_work.reset();
        m_io.stop();
        m_thread.join();
    }

    boost::asio::any_io_executor executor() { return m_io.get_executor(); }

    // Runs the coroutine to its end: its result (an optional, empty when the deadline passed),
    // or for a void coroutine whether it finished in time.
    template<typename T>
    auto run(boost::asio::awaitable<T> work, std::chrono::seconds deadline = std::chrono::seconds(30))
    {
        if constexpr (std::is_void_v<T>) {
            auto future = boost::asio::co_spawn(m_io, std::move(work), boost::asio::use_future);
            return wait(future, deadline);
        } else {
            auto result = std::make_shared<std::optional<T>>();
            auto future = boost::asio::co_spawn(
                m_io,
                [work = std::move(work), result]() mutable -> boost::asio::awaitable<void> {
                    result->emplace(co_await std::move(work));
                },
                boost::asio::use_future);
            return wait(future, deadline) ? std::move(*result) : std::nullopt;
        }
    }

private:
    // Runs the coroutine to its end; one that is still running at `deadline` fails the test
    // (the runner's destructor then abandons it).
    static bool wait(std::future<void>& future, std::chrono::seconds deadline)
    {
        if (future.wait_for(deadline) != std::future_status::ready) {
            ADD_FAILURE() << "coroutine still running after its deadline";
            return false;
        }
        future.get();
        return true;
    }

    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    std::thread m_thread;
};

}
