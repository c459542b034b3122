#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>

namespace sayo::stt {

// The pause after failed attempt number `failures` (counted from 1).
std::chrono::milliseconds retry_pause(unsigned failures);

// Waits out the pause after failed attempt number `failures` (counted from 1): 1000 × 2^(failures − 1) ms,
// so 1 s and then 2 s. False when the waiting coroutine was cancelled.
boost::asio::awaitable<bool> wait_before_retry(unsigned failures);

}
