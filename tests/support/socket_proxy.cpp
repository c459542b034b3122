/*
 * Relays Unix stream connections between clients of one socket path and a server at another,
 * passing file descriptors along with the bytes. A background thread, started by the constructor
 * and ended through a wake pipe by the destructor, polls the listener and both ends of each
 * connection and moves data one read at a time. Other threads steer it through two settings under
 * a mutex: a byte budget for client data, after which a connection is cut, and a time until which
 * server answers are held back.
 */
#include "support/socket_proxy.hpp"

#include <array>
#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace sayo::test {

namespace {

sockaddr_un address_of(std::filesystem::path const& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating NUL: with the 108 bytes Linux gives sun_path, 107
    // characters fit and 108 throw.
    if (path.native().size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path.string());
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// Moves what `from` has (bytes and descriptors) to `to`, at most `limit` bytes of it (the rest
// is dropped); false when either side closed. `moved` is what was read.
bool pass_on(int from, int to, std::size_t limit, std::size_t& moved)
{
    std::array<char, 4096> bytes {};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 28)> control {};
    iovec io {bytes.data(), bytes.size()};
    msghdr in {};
    in.msg_iov = &io;
    in.msg_iovlen = 1;
    in.msg_control = control.data();
    in.msg_controllen = control.size();
    ssize_t n = 0;
    do
        n = recvmsg(from, &in, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    // End of stream and any read error other than EINTR end the connection alike.
    if (n <= 0)
        return false;
    moved = std::size_t(n);
    auto const length = std::min(moved, limit);
    std::vector<int> fds;
    // The descriptors received here are now this process's own and must be closed below. The count
    // comes from the payload length: two descriptors give 8 bytes after the header, and 8 / 4 is
    // 2.
    for (auto* c = CMSG_FIRSTHDR(&in); c != nullptr; c = CMSG_NXTHDR(&in, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            for (std::size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                fds.push_back(fd);
            }
    std::size_t sent = 0;
    bool ok = true;
    // A send may take only part of the bytes, so the loop continues from `sent`. The descriptors
    // go with the first successful send only; repeating them would hand the receiver duplicates.
    // With a `limit` of 0 nothing is sent, descriptors included.
    while (ok && sent < length) {
        iovec out_io {bytes.data() + sent, length - sent};
        msghdr out {};
        out.msg_iov = &out_io;
        out.msg_iovlen = 1;
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 28)> out_control {};
        if (sent == 0 && !fds.empty()) {
            out.msg_control = out_control.data();
            out.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
            auto* c = CMSG_FIRSTHDR(&out);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
        }
        // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE and by default end the
        // whole process.
        auto w = sendmsg(to, &out, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            ok = false;
        else
            sent += std::size_t(w);
    }
    // sendmsg gives the receiver its own duplicates, so these copies are closed whether or not the
    // send worked.
    for (int fd : fds)
        close(fd);
    return ok;
}

}

SocketProxy::SocketProxy(std::filesystem::path listen_at, std::filesystem::path server)
    : m_path(std::move(listen_at)), m_server(std::move(server))
{
    // bind fails when the path already exists, even if it is a leftover socket file.
    std::filesystem::remove(m_path);
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = address_of(m_path);
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listen, 16) != 0)
        throw std::runtime_error("cannot listen on " + m_path.string() + ": " + std::strerror(errno));
    if (pipe2(m_wake, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    m_thread = std::thread([this] { run(); });
}

SocketProxy::~SocketProxy()
{
    (void)!write(m_wake[1], "x", 1);
    // The thread polls the listener and the pipe, so they may be closed only after it has ended.
    m_thread.join();
    close(m_listen);
    close(m_wake[0]);
    close(m_wake[1]);
    std::filesystem::remove(m_path);
}

// The budget is shared by all connections and counts only bytes from clients.
void SocketProxy::cut_after(std::size_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_cut_in = bytes;
}

// A new hold replaces the previous one; a hold of zero ends it.
void SocketProxy::hold_answers_for(std::chrono::milliseconds hold)
{
    std::lock_guard lock(m_mutex);
    m_hold_until = std::chrono::steady_clock::now() + hold;
}

bool SocketProxy::holding() const
{
    std::lock_guard lock(m_mutex);
    return std::chrono::steady_clock::now() < m_hold_until;
}

void SocketProxy::run()
{
    struct Pair {
        int client;
        int compositor;
    };
    std::vector<Pair> pairs;
    while (true) {
        bool const hold = holding();
        std::vector<pollfd> fds {{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        for (auto const& p : pairs) {
            fds.push_back({p.client, POLLIN, 0});
            // Held answers wait in the server's socket.
            fds.push_back({p.compositor, short(hold ? 0 : POLLIN), 0});
        }
        // The end of a hold wakes no descriptor, so poll returns every 10 ms during one to check
        // the clock again.
        if (poll(fds.data(), fds.size(), hold ? 10 : -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0)
            break;
        if ((fds[1].revents & POLLIN) != 0) {
            int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            int upstream = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            auto address = address_of(m_server);
            if (client >= 0 && upstream >= 0 && connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                pairs.push_back({client, upstream});
            } else {
                // When the server cannot be reached, the client is disconnected instead of left
                // waiting.
                if (client >= 0)
                    close(client);
                if (upstream >= 0)
                    close(upstream);
            }
        }
        std::vector<Pair> kept;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            auto const& p = pairs[i];
            auto const& from_client = fds[2 + 2 * i];
            auto const& from_server = fds[3 + 2 * i];
            bool open = true;
            std::size_t moved = 0;
            if (from_client.revents != 0) {
                std::unique_lock lock(m_mutex);
                auto const limit = m_cut_in.value_or(SIZE_MAX);
                // The lock is released while data moves, so a blocked send does not hold up the
                // setters.
                lock.unlock();
                open = pass_on(p.client, p.compositor, limit, moved);
                lock.lock();
                // With a budget of 100, a read of 60 passes and leaves 40; a next read of 50
                // forwards 40 bytes, drops 10 and cuts the connection. Reaching the budget exactly
                // cuts too. It then stays at 0.
                if (m_cut_in) {
                    open = open && moved < *m_cut_in;
                    *m_cut_in -= std::min(moved, *m_cut_in);
                }
            }
            // poll reports POLLHUP and POLLERR even when no events were asked for, so a server
            // hanging up is noticed during a hold too.
            if (open && (from_server.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                open = pass_on(p.compositor, p.client, SIZE_MAX, moved);
            if (open) {
                kept.push_back(p);
            } else {
                close(p.client);
                close(p.compositor);
            }
        }
        pairs = std::move(kept);
    }
    for (auto const& p : pairs) {
        close(p.client);
        close(p.compositor);
    }
}

}
