#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

namespace sayo::test {

// A Wayland socket of its own in front of a compositor's: every client connection is passed
// through byte for byte, with the descriptors the messages carry. On request it holds the
// compositor's answers back for a while (they wait in the socket, nothing is lost), as a
// compositor that is slow to answer would: what clients send still arrives at once.
class WaylandProxy {
public:
    WaylandProxy(std::filesystem::path listen_at, std::filesystem::path compositor);
    ~WaylandProxy();
    WaylandProxy(WaylandProxy const&) = delete;
    WaylandProxy& operator=(WaylandProxy const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    // From now on, the compositor's answers reach the clients only after `hold`.
    void hold_answers_for(std::chrono::milliseconds hold);

private:
    void run();
    bool holding() const;

    std::filesystem::path m_path;
    std::filesystem::path m_compositor;
    int m_listen {-1};
    int m_wake[2] {-1, -1};
    mutable std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_hold_until {};
    std::thread m_thread;
};

}
