#include "platform/linux/single_instance.hpp"

#include "core/log.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <glib-unix.h>
#include <poll.h>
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

// Reads up to a line feed within `timeout_ms`.
std::string read_line(int fd, int timeout_ms)
{
    std::string line;
    char c = 0;
    while (line.size() < 64) {
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            break;
        auto n = ::recv(fd, &c, 1, 0);
        if (n <= 0)
            break;
        line.push_back(c);
        if (c == '\n')
            break;
    }
    return line;
}

// Asks a running instance to show itself; true when it answered.
bool ask_running_instance(Address const& a)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answered = false;
    if (connect(fd, reinterpret_cast<sockaddr const*>(&a.addr), a.length) == 0 && write_all(fd, show_request))
        answered = read_line(fd, 5000) == show_answer;
    close(fd);
    return answered;
}

}

std::expected<std::pair<SingleInstance::Role, std::unique_ptr<SingleInstance>>, std::string> SingleInstance::acquire(std::filesystem::path const& data_dir)
{
    auto a = address_for(data_dir);
    for (int attempt = 0; attempt < 5; ++attempt) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return std::unexpected(fmt::format("cannot create the instance socket: {}", std::strerror(errno)));
        if (bind(fd, reinterpret_cast<sockaddr const*>(&a.addr), a.length) == 0) {
            if (::listen(fd, 8) == 0)
                return std::pair {Role::First, std::unique_ptr<SingleInstance>(new SingleInstance(fd, a.file))};
            close(fd);
            return std::unexpected(fmt::format("cannot listen on the instance socket: {}", std::strerror(errno)));
        }
        int bind_error = errno;
        close(fd);
        if (bind_error != EADDRINUSE)
            return std::unexpected(fmt::format("cannot bind the instance socket: {}", std::strerror(bind_error)));
        if (ask_running_instance(a))
            return std::pair {Role::Second, std::unique_ptr<SingleInstance>()};
        // Nobody answers: a socket file left by an instance that crashed. Remove it and retry.
        if (!a.file.empty())
            ::unlink(a.file.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * (attempt + 1)));
    }
    return std::unexpected("another instance holds the instance socket but does not answer");
}

void SingleInstance::listen(std::function<void()> on_second_launch)
{
    m_on_second_launch = std::move(on_second_launch);
    m_source = g_unix_fd_add(m_fd, G_IO_IN, [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* self = static_cast<SingleInstance*>(data);
        int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return G_SOURCE_CONTINUE;
        if (read_line(client, 2000) == show_request) {
            log().info("Launched again: showing the main window");
            if (self->m_on_second_launch)
                self->m_on_second_launch();
            write_all(client, show_answer);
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
        if (!m_socket_file.empty())
            ::unlink(m_socket_file.c_str());
    }
}

SingleInstance::~SingleInstance()
{
    release();
}

}
