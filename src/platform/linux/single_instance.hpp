#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace sayo::platform::linux_x11 {

// Where the running instance of a data directory listens: a socket in this user's private
// runtime folder ($XDG_RUNTIME_DIR/com.nolvik.sayo, mode 0700, named after a hash of the data
// directory's path), or "instance.sock" in the data directory when there is no runtime folder
// to use. Never an abstract name: those have no permissions, and anyone could take one first.
struct InstanceSocket {
    std::filesystem::path path;
    // The folder that holds it; only this user may enter it.
    std::filesystem::path folder;
};

// The socket the instance of `data_dir` listens on now; creates the private runtime folder
// (or tightens its mode) when needed.
InstanceSocket instance_socket(std::filesystem::path const& data_dir);

// What came of asking the running instance.
struct InstanceReply {
    enum class Outcome {
        Answered,
        // Nobody holds the data directory's lock: no instance runs.
        NotRunning,
        // An instance holds the lock but did not answer in time (still starting, or hung, or
        // it cannot listen); `text` says which.
        NoAnswer,
    };
    Outcome outcome {Outcome::NotRunning};
    // The answer line without its line feed, or what went wrong.
    std::string text;
};

// Sends one request line ("status\n") to the instance of `data_dir` and waits up to `wait` for
// its one-line answer; while the instance is still starting (lock held, nobody listening yet)
// the connection is tried again until then. Never creates the data directory.
InstanceReply ask_instance(std::filesystem::path const& data_dir, std::string_view request_line, std::chrono::milliseconds wait);

// One running desktop application per data directory, without D-Bus: the first instance holds
// a lock on "instance.lock" in the data directory for its whole life and listens on the
// instance socket (above; only the same user is answered); a later launch finds the lock taken,
// connects, asks the first to show its main window, waits for the answer and ends. Other
// processes ask the same socket for the status or to start and stop a dictation.
//
// The socket is served by a thread of its own, so that no client, however slow or idle, holds
// up the UI thread, and a status is answered while the UI is busy: each client may send one
// line of at most 64 bytes within a second, at most 32 clients are held (a new one pushes out
// the oldest).
class SingleInstance {
public:
    // SecondUnanswered: another instance holds the lock but did not answer in time (still
    // starting up, hung, or unable to listen); this launch must end all the same.
    enum class Role { First, Second, SecondUnanswered };

    // Becomes the first instance, or tells the running one (Role::Second) that it was launched
    // again. An error when neither works (the socket cannot be bound and nobody answers).
    static std::expected<std::pair<Role, std::unique_ptr<SingleInstance>>, std::string> acquire(std::filesystem::path const& data_dir);
    ~SingleInstance();
    SingleInstance(SingleInstance const&) = delete;
    SingleInstance& operator=(SingleInstance const&) = delete;

    // Answers one request line (without its line feed) on the socket's thread; must not block.
    using Answer = std::function<std::string(std::string_view line)>;

    // Starts answering: "show" runs `on_show` on the GLib main loop (and is answered "shown" once
    // it has; a launch that gave up meanwhile gets nothing shown); every other line gets the
    // answer of `answer` (without one, an error line).
    void listen(std::function<void()> on_show, Answer answer = {});
    // Stops listening and frees the name at once (before a restart, and before the state the
    // answers read goes away).
    void release();

    std::filesystem::path const& socket_path() const { return m_socket.path; }

private:
    struct Server;

    SingleInstance(int fd, InstanceSocket socket, int lock, std::string listen_error);

    int m_fd {-1};
    int m_lock {-1};
    std::string m_listen_error;
    InstanceSocket m_socket;
    std::unique_ptr<Server> m_server;
};

}
