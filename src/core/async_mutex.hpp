#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

namespace sayo {

namespace asio = boost::asio;

// A mutual-exclusion lock for coroutines: waiting for it suspends the task, never a thread.
// Holding the lock is holding the one place of a channel; waiting to send is waiting for it.
class AsyncMutex {
public:
    explicit AsyncMutex(asio::any_io_executor executor) : m_slot(std::move(executor), 1) {}

    class Guard {
    public:
        explicit Guard(AsyncMutex* mutex) : m_mutex(mutex) {}
        Guard(Guard&& other) noexcept : m_mutex(std::exchange(other.m_mutex, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() { unlock(); }
        void unlock()
        {
            if (auto* m = std::exchange(m_mutex, nullptr))
                m->m_slot.try_receive([](boost::system::error_code) {});
        }

    private:
        AsyncMutex* m_mutex;
    };

    asio::awaitable<Guard> lock()
    {
        co_await m_slot.async_send(boost::system::error_code {}, asio::use_awaitable);
        co_return Guard {this};
    }

private:
    asio::experimental::concurrent_channel<void(boost::system::error_code)> m_slot;
};

}
