#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace sayo::platform::linux_x11 {

// One running desktop application per data directory, without D-Bus: the first instance holds
// a lock on "instance.lock" in the data directory for its whole life and listens on a Unix
// socket ("instance.sock" beside it, or an abstract socket named after it when the path is too
// long for sockaddr_un; only the same user is answered); a later launch finds the lock taken,
// connects, asks the first to show its main window, waits for the answer and ends.
class SingleInstance {
public:
    // SecondUnanswered: another instance holds the lock but did not answer in time (still
    // starting up); this launch must end all the same.
    enum class Role { First, Second, SecondUnanswered };

    // Becomes the first instance, or tells the running one (Role::Second) that it was launched
    // again. An error when neither works (the socket cannot be bound and nobody answers).
    static std::expected<std::pair<Role, std::unique_ptr<SingleInstance>>, std::string> acquire(std::filesystem::path const& data_dir);
    ~SingleInstance();
    SingleInstance(SingleInstance const&) = delete;
    SingleInstance& operator=(SingleInstance const&) = delete;

    // Starts answering later launches on the GLib main loop; `on_second_launch` runs on it.
    void listen(std::function<void()> on_second_launch);
    // Stops listening and frees the name at once (before a restart).
    void release();

private:
    SingleInstance(int fd, std::filesystem::path socket_file, int lock, std::string listen_error)
        : m_fd(fd), m_lock(lock), m_listen_error(std::move(listen_error)), m_socket_file(std::move(socket_file))
    {
    }

    int m_fd {-1};
    int m_lock {-1};
    std::string m_listen_error;
    std::filesystem::path m_socket_file; // empty for an abstract socket
    unsigned m_source {0};
    std::function<void()> m_on_second_launch;
};

}
