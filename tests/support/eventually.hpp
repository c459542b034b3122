#pragma once

#include <chrono>
#include <thread>

namespace sayo::test {

// Waits for `done` to hold, giving up after `limit` (a hang guard, not a time measurement);
// whether it holds in the end.
template<typename F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    for (auto const until = std::chrono::steady_clock::now() + limit; !done();) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}
