#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace sayo::app {

// How many times one window's page is loaded again after its web process ended. Crashes in
// quick succession count up; a page that then stays up for `forgiven_after` has its earlier
// crashes forgotten. Past `max_reloads` crashes in a row the page is given up: loading it again
// would only crash again. Each web view keeps its own budget (the views share one web process,
// so one crash reaches both of them, and each has one crash to count).
class PageCrashBudget {
public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict : std::uint8_t { Reload, GiveUp };

    static constexpr int max_reloads = 10;
    static constexpr std::chrono::seconds forgiven_after {60};

    // The page came up (it spoke to the native side) at `now`.
    void page_up(Clock::time_point now);
    // The page's web process ended at `now`.
    Verdict crashed(Clock::time_point now);
    // A fresh start (a new page in a new window, or the user asked for the window again).
    void reset();

    // Crashes counted since the page last stayed up long enough.
    int crashes() const { return m_crashes; }
    bool given_up() const { return m_given_up; }

private:
    int m_crashes {0};
    bool m_given_up {false};
    std::optional<Clock::time_point> m_up_since;
};

}
