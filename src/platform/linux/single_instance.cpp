#include "platform/linux/single_instance.hpp"

#include "core/log.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <cstring>
#include <fmt/format.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace sayo::platform::linux_x11 {

namespace {

constexpr std::string_view show_request = "show\n";
constexpr std::string_view show_answer = "shown\n";

struct Address {
    sockaddr_un addr {};
    socklen_t length {0};
    std::filesystem::path file;
};

std::uint64_t fnv1a(std::string_view text)
{
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

Address address_for(std::filesystem::path const& data_dir)
{
    Address a;
    a.addr.sun_family = AF_UNIX;
    auto file = (data_dir / "instance.sock").string();
    if (file.size() < sizeof(a.addr.sun_path)) {
        std::memcpy(a.addr.sun_path, file.data(), file.size());
        a.length = socklen_t(offsetof(sockaddr_un, sun_path) + file.size() + 1);
        a.file = file;
        return a;
    }
    // Abstract name: a leading NUL, then text; only this user's data directory maps to it.
    auto name = fmt::format("com.nolvik.sayo-{}-{:016x}", getuid(), fnv1a(file));
    std::memcpy(a.addr.sun_path + 1, name.data(), name.size());
    a.length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return a;
}

bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(std::size_t(n));
    }
    return true;
}

// Reads up to a line feed within `timeout_ms` in all (not per byte: a client that sends slowly
// cannot hold the caller, which is the UI thread for the listening side).
std::string read_line(int fd, int timeout_ms, bool* timed_out = nullptr)
{
    if (timed_out)
        *timed_out = false;
    std::string line;
    char c = 0;
    auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (line.size() < 64) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        pollfd p {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, int(left)) <= 0) {
            if (timed_out)
                *timed_out = true;
            break;
        }
        auto n = ::recv(fd, &c, 1, MSG_DONTWAIT);
        if (n <= 0)
            break;
        line.push_back(c);
        if (c == '\n')
            break;
    }
    return line;
}

// Only a process of this user may ask, or answer.
bool same_user(int fd)
{
    ucred peer {};
    socklen_t length = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}

// not_listening: nobody took the connection (still starting, or its queue is full); closed: the
// connection was dropped unanswered (the instance is ending, or was replaced by a restart).
enum class Asked { answered, not_listening, closed, no_answer };

// Asks a running instance to show itself. A connection is made without waiting (an instance
// that hangs with its queue of connections full must not hold this launch); once the request is
// sent, the answer is awaited for `timeout_ms`.
Asked ask_running_instance(Address const& a, int timeout_ms)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Asked::not_listening;
    auto result = Asked::not_listening;
    if (connect(fd, reinterpret_cast<sockaddr const*>(&a.addr), a.length) == 0 && same_user(fd) && write_all(fd, show_request)) {
        bool timed_out = false;
        if (read_line(fd, timeout_ms, &timed_out) == show_answer)
            result = Asked::answered;
        else
            result = timed_out ? Asked::no_answer : Asked::closed;
    }
    close(fd);
    return result;
}

// True when the client that sent a request has gone since (it gave up waiting for the answer).
bool client_gone(int fd)
{
    pollfd p {fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}

std::expected<std::pair<SingleInstance::Role, std::unique_ptr<SingleInstance>>, std::string> SingleInstance::acquire(std::filesystem::path const& data_dir)
{
    // The lock decides who is first, for the whole life of that process; the socket only carries
    // the "show" request. Who holds the lock may remove a socket a crashed instance left.
    auto lock_file = (data_dir / "instance.lock").string();
    int lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return std::unexpected(fmt::format("cannot open {}: {}", lock_file, std::strerror(errno)));
    auto a = address_for(data_dir);
    // Another instance runs; it listens once its start-up is done. One request is sent and
    // waited for: asking again would only queue more "show"s behind one it has not read. An
    // instance that drops the connection unanswered is ending: the lock is tried again.
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        int const lock_error = errno;
        if (lock_error != EWOULDBLOCK) {
            ::close(lock);
            return std::unexpected(fmt::format("cannot lock {}: {}", lock_file, std::strerror(lock_error)));
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        switch (ask_running_instance(a, int(left))) {
        case Asked::answered:
            ::close(lock);
            return std::pair {Role::Second, std::unique_ptr<SingleInstance>()};
        case Asked::no_answer:
            left = 0;
            break;
        case Asked::not_listening:
        case Asked::closed:
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            break;
        }
        if (left <= 0)
            break;
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        return std::pair {Role::SecondUnanswered, std::unique_ptr<SingleInstance>()};
    }
    if (!a.file.empty())
        ::unlink(a.file.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr const*>(&a.addr), a.length) != 0 || ::listen(fd, 8) != 0) {
        auto error = fmt::format("cannot listen on the instance socket: {}", std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        // Still the only instance: it just cannot be asked to show itself.
        return std::pair {Role::First, std::unique_ptr<SingleInstance>(new SingleInstance(-1, {}, lock, std::move(error)))};
    }
    return std::pair {Role::First, std::unique_ptr<SingleInstance>(new SingleInstance(fd, a.file, lock, {}))};
}

void SingleInstance::listen(std::function<void()> on_second_launch)
{
    m_on_second_launch = std::move(on_second_launch);
    if (m_fd < 0) {
        log().warn("A second launch cannot reach this instance: {}", m_listen_error);
        return;
    }
    m_source = g_unix_fd_add(m_fd, G_IO_IN, [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* self = static_cast<SingleInstance*>(data);
        int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return G_SOURCE_CONTINUE;
        if (!same_user(client)) {
            log().warn("Refused a request on the instance socket from another user");
        } else if (read_line(client, 200) == show_request) {
            if (client_gone(client)) {
                // Asked while this instance was busy, by a launch that has ended since: showing
                // the window now would be a surprise, not an answer.
                log().info("A launch that has given up asked to show the main window; ignored");
            } else {
                log().info("Launched again: showing the main window");
                if (self->m_on_second_launch)
                    self->m_on_second_launch();
                write_all(client, show_answer);
            }
        }
        close(client);
        return G_SOURCE_CONTINUE;
    }, this);
}

void SingleInstance::release()
{
    if (m_source != 0) {
        g_source_remove(m_source);
        m_source = 0;
    }
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
        // Ours to remove: the lock is still held.
        if (!m_socket_file.empty())
            ::unlink(m_socket_file.c_str());
    }
    if (m_lock >= 0) {
        ::close(m_lock);
        m_lock = -1;
    }
}

SingleInstance::~SingleInstance()
{
    release();
}

}
