#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace sayo::test {

// A Unix socket of its own in front of a server's (a Wayland compositor, an X server): every
// client connection is passed through byte for byte, with the descriptors the messages carry.
// On request it holds the server's answers back for a while (they wait in the socket, nothing is
// lost), as a server that is slow to answer would, or cuts the connections once clients have
// sent so many more bytes, as a server that goes away would.
class SocketProxy {
public:
    SocketProxy(std::filesystem::path listen_at, std::filesystem::path server);
    ~SocketProxy();
    SocketProxy(SocketProxy const&) = delete;
    SocketProxy& operator=(SocketProxy const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    // From now on, the server's answers reach the clients only after `hold`.
    void hold_answers_for(std::chrono::milliseconds hold);
    // Closes every connection, both ways, once clients have sent `bytes` more to the server (the
    // rest of the message that crosses the mark is dropped).
    void cut_after(std::size_t bytes);

private:
    void run();
    bool holding() const;

    std::filesystem::path m_path;
    std::filesystem::path m_server;
    int m_listen {-1};
    int m_wake[2] {-1, -1};
    mutable std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_hold_until {};
    std::optional<std::size_t> m_cut_in;
    std::thread m_thread;
};

}
