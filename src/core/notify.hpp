#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace sayo {

namespace asio = boost::asio;

// A one-permit wake-up signal: notify() stores at most one permit, wait() takes it or suspends
// until one is given. Safe to use from any thread; a cancelled wait loses nothing.
class Notify {
public:
    explicit Notify(asio::any_io_executor executor) : m_channel(std::move(executor), 1) {}

    void notify() { m_channel.try_send(boost::system::error_code {}); }

    asio::awaitable<void> wait() { co_await m_channel.async_receive(asio::use_awaitable); }

    // Takes a stored permit without waiting.
    bool try_take()
    {
        return m_channel.try_receive([](boost::system::error_code) {});
    }

private:
    asio::experimental::concurrent_channel<void(boost::system::error_code)> m_channel;
};

// A mutual-exclusion lock for coroutines: waiting for it suspends the task, never a thread.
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

    // Holding the lock is holding the slot's one place; waiting to send is waiting for the lock.
    asio::awaitable<Guard> lock()
    {
        co_await m_slot.async_send(boost::system::error_code {}, asio::use_awaitable);
        co_return Guard {this};
    }

private:
    asio::experimental::concurrent_channel<void(boost::system::error_code)> m_slot;
};

}
