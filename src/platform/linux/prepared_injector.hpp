#pragma once

#include "platform/input_injector.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace sayo::platform::linux_x11 {

// An injector opened ahead of use (when a recording stops) and kept for the next dictation, so
// that its first character need not wait for the connection to open. One opened later replaces
// the one kept; one kept longer than `lifetime` is not handed out.
//
// Injectors are opened and destroyed outside the lock: closing one can take a round trip to a
// display server that is slow to answer, which must not hold up the other thread's `prepare`
// or `take`.
class PreparedInjector {
public:
    explicit PreparedInjector(std::chrono::steady_clock::duration lifetime) : m_lifetime(lifetime) {}

    // Opens one with `open` and keeps it; a failure to open is only returned (nothing is kept
    // then, and the one kept before stays).
    std::expected<void, std::string> prepare(InputInjectorFactory const& open)
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_opening;
        }
        auto opened = open();
        std::unique_ptr<InputInjector> replaced;
        {
            std::lock_guard lock(m_mutex);
            --m_opening;
            if (opened) {
                replaced = std::exchange(m_injector, std::move(*opened));
                m_at = std::chrono::steady_clock::now();
            }
        }
        m_opened.notify_all();
        if (!opened)
            return std::unexpected(opened.error());
        return {};
    }

    // The kept injector while it is young enough, else nothing; one being opened is waited for
    // (up to `wait`), as it is ready sooner than a new one would be.
    std::unique_ptr<InputInjector> take(std::chrono::milliseconds wait = std::chrono::seconds(2))
    {
        std::unique_ptr<InputInjector> kept;
        {
            std::unique_lock lock(m_mutex);
            m_opened.wait_for(lock, wait, [&] { return m_opening == 0; });
            kept = std::move(m_injector);
            if (kept && std::chrono::steady_clock::now() - m_at >= m_lifetime) {
                lock.unlock();
                kept.reset();
            }
        }
        return kept;
    }

private:
    std::chrono::steady_clock::duration m_lifetime;
    std::mutex m_mutex;
    std::condition_variable m_opened;
    int m_opening {0};
    std::unique_ptr<InputInjector> m_injector;
    std::chrono::steady_clock::time_point m_at;
};

}
