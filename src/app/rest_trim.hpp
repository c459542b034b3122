#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace sayo::app {

// Hands the heap's free pages back to the system once the program has come to rest: a tray
// program spends most of its day idle, and glibc keeps what a dictation or a page freed for the
// next allocation. Debounced: the pages go back once `quiet` has passed with nothing new to do,
// never while a dictation runs. Any thread.
class RestTrim : public std::enable_shared_from_this<RestTrim> {
public:
    using Trim = std::function<void()>;

    static std::shared_ptr<RestTrim> create(boost::asio::any_io_executor executor, std::chrono::milliseconds quiet, Trim trim);

    // A dictation started: no trim until it has ended.
    void busy();
    // A dictation ended: trims once it has stayed quiet.
    void idle();
    // Something large was let go (a window hidden, a page given up): trims once it has stayed
    // quiet, unless a dictation is under way (its end trims then).
    void nudge();

private:
    RestTrim(boost::asio::any_io_executor executor, std::chrono::milliseconds quiet, Trim trim);
    void arm(std::unique_lock<std::mutex>& lock);

    boost::asio::any_io_executor m_executor;
    std::chrono::milliseconds m_quiet;
    Trim m_trim;
    std::mutex m_mutex;
    bool m_busy {false};
    std::uint64_t m_generation {0};
    std::shared_ptr<boost::asio::steady_timer> m_timer;
};

// malloc_trim(0) where the C library has it (glibc), with the heap's size before and after in
// the debug log; nothing elsewhere.
void give_back_free_heap();

}
