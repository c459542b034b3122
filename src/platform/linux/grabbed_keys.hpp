#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace sayo::platform::linux_x11 {

// The global shortcut's keys that are down now, as the hotkey service saw them go down and not
// yet up. While one is down, the X server hands the whole keyboard to the hotkey's connection
// (its passive grab became active with the press), so a key synthesised then would reach that
// connection instead of the focused program. Keyboard output asks here before its first key.
class GrabbedKeys {
public:
    void pressed(std::uint8_t keycode)
    {
        std::lock_guard lock(m_mutex);
        m_down.push_back(keycode);
    }
    void released(std::uint8_t keycode)
    {
        {
            std::lock_guard lock(m_mutex);
            if (auto it = std::find(m_down.begin(), m_down.end(), keycode); it != m_down.end())
                m_down.erase(it);
        }
        m_changed.notify_all();
    }
    // Waits until none is down or `until` passes; the key codes still down then.
    std::vector<std::uint8_t> wait_released(std::chrono::steady_clock::time_point until)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_until(lock, until, [&] { return m_down.empty(); });
        return m_down;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::uint8_t> m_down;
};

// The process's one record (the hotkey service and keyboard output live in the same process).
inline GrabbedKeys& grabbed_keys()
{
    static GrabbedKeys keys;
    return keys;
}

}
