#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <deque>
#include <memory>
#include <mutex>

namespace sayo {

namespace asio = boost::asio;

// A one-permit wake-up signal: notify() wakes one waiter or, with none waiting, stores one
// permit (further notifications add nothing); wait() takes the permit or suspends until
// notified. Safe from any thread. A cancelled wait (the loser of `a || b`) takes nothing and
// leaves the signal fully usable.
//
// Not built on asio's experimental channel: in Boost 1.81 a buffered channel whose only
// waiting receiver is cancelled refuses every later try_send, which would lose a permit.
class Notify {
public:
    explicit Notify(asio::any_io_executor executor) : m_state(std::make_shared<State>(std::move(executor))) {}

    void notify();
    // Takes a stored permit without waiting.
    bool try_take();
    // Completes when a permit is taken; throws operation_aborted when cancelled.
    asio::awaitable<void> wait();

private:
    struct Waiter {
        virtual ~Waiter() = default;
        virtual void complete(boost::system::error_code ec) = 0;
    };

    struct State {
        explicit State(asio::any_io_executor e) : executor(std::move(e)) {}
        asio::any_io_executor executor;
        std::mutex mutex;
        bool permit {false};
        std::deque<std::shared_ptr<Waiter>> waiters;

        // Removes `waiter` if it is still waiting; true when it did.
        bool remove(Waiter const* waiter);
    };

    template<typename Handler>
    struct WaiterFor final : Waiter {
        WaiterFor(Handler h, asio::any_io_executor fallback) : handler(std::move(h)), executor(asio::get_associated_executor(handler, fallback)) {}
        void complete(boost::system::error_code ec) override
        {
            asio::post(executor, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
        }
        Handler handler;
        asio::associated_executor_t<Handler, asio::any_io_executor> executor;
    };

    std::shared_ptr<State> m_state;
};

inline void Notify::notify()
{
    std::shared_ptr<Waiter> woken;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->waiters.empty()) {
            m_state->permit = true;
            return;
        }
        woken = std::move(m_state->waiters.front());
        m_state->waiters.pop_front();
    }
    woken->complete({});
}

inline bool Notify::try_take()
{
    std::lock_guard lock(m_state->mutex);
    return std::exchange(m_state->permit, false);
}

inline bool Notify::State::remove(Waiter const* waiter)
{
    std::lock_guard lock(mutex);
    for (auto it = waiters.begin(); it != waiters.end(); ++it) {
        if (it->get() == waiter) {
            waiters.erase(it);
            return true;
        }
    }
    return false;
}

inline asio::awaitable<void> Notify::wait()
{
    auto state = m_state;
    auto initiate = [state](auto handler) {
        using Handler = decltype(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::unique_lock lock(state->mutex);
        auto waiter = std::make_shared<WaiterFor<Handler>>(std::move(handler), state->executor);
        if (std::exchange(state->permit, false)) {
            lock.unlock();
            waiter->complete({});
            return;
        }
        state->waiters.push_back(waiter);
        lock.unlock();
        if (slot.is_connected()) {
            slot.assign([weak_state = std::weak_ptr<State>(state), weak_waiter = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type) {
                auto s = weak_state.lock();
                auto w = weak_waiter.lock();
                if (s && w && s->remove(w.get()))
                    w->complete(asio::error::operation_aborted);
            });
        }
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(initiate, asio::use_awaitable);
}

}
