/*
 * Counts page crashes against uptime and answers each with a reload or a final refusal.
 */
#include "app/page_crash_budget.hpp"

namespace sayo::app {

void PageCrashBudget::page_up(Clock::time_point now)
{
    if (!m_up_since)
        m_up_since = now;
}

PageCrashBudget::Verdict PageCrashBudget::crashed(Clock::time_point now)
{
    if (m_given_up)
        return Verdict::GiveUp;
    if (m_up_since && now - *m_up_since >= forgiven_after)
        m_crashes = 0;
    m_up_since.reset();
    ++m_crashes;
    // The tenth crash in a row still reloads; the eleventh makes 11 > 10 and latches GiveUp until
    // reset.
    if (m_crashes > max_reloads) {
        m_given_up = true;
        return Verdict::GiveUp;
    }
    return Verdict::Reload;
}

void PageCrashBudget::reset()
{
    *this = PageCrashBudget {};
}

}
