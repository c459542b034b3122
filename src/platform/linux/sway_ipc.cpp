/*
 * Asks sway over its Unix socket for the window tree and picks the focused window out of the JSON
 * reply. A query takes the socket path from the environment, sends one request and hands the
 * reply's text to a parser that needs no connection. One deadline, fixed when the request begins,
 * covers connecting, writing and both reads, so each step has only the time that the earlier ones
 * left. The socket does not block: reads and writes are tried first and wait only on EAGAIN.
 * Failures travel as error strings, which the query turns into a debug line and an empty window.
 */
#include "platform/linux/sway_ipc.hpp"

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "platform/linux/process_image.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sayo::platform::linux_x11 {

namespace {

constexpr std::string_view magic = "i3-ipc";
// Six bytes of magic and two 32-bit integers make 14 bytes.
constexpr std::size_t header_size = magic.size() + 8;
// Bounds the buffer that is allocated from a length the other side sent.
constexpr std::uint32_t max_reply = 64u << 20;
constexpr std::size_t max_title_chars = 511;

// Closes the descriptor on every return path. It must not be copied, as both copies would close
// the same descriptor.
struct Fd {
    int fd {-1};
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Waits (until `deadline`) for the socket to be ready for `events`.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    while (true) {
        // Computed anew in each round, so a signal does not lengthen the wait. The cast drops
        // fractions: 0.6 ms left counts as 0 and ends it.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p {fd, events, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        // An error or hang-up also counts as ready; the caller's next send or recv then reports
        // it.
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

// Repeats send() until all bytes are taken, since a stream socket may accept only a part.
// MSG_NOSIGNAL turns a closed peer into an EPIPE error, where a plain write would raise SIGPIPE
// and by default end the process.
std::expected<void, std::string> write_all(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline)
{
    while (!bytes.empty()) {
        auto n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && wait_for(fd, POLLOUT, deadline))
            continue;
        return std::unexpected(n < 0 && errno != EAGAIN ? fmt::format("cannot write to sway: {}", std::strerror(errno)) : "sway did not take the request in time");
    }
    return {};
}

// Collects a block that may arrive in several pieces. A size of 0 returns at once, which is how an
// empty payload is read.
std::expected<void, std::string> read_exactly(int fd, char* into, std::size_t size, std::chrono::steady_clock::time_point deadline)
{
    while (size > 0) {
        auto n = recv(fd, into, size, 0);
        if (n > 0) {
            into += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        // The peer closed before the block was complete, so bytes already received do not count as
        // success.
        if (n == 0)
            return std::unexpected("sway closed the connection");
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN && wait_for(fd, POLLIN, deadline))
            continue;
        return std::unexpected(errno == EAGAIN ? "sway did not answer in time" : fmt::format("cannot read from sway: {}", std::strerror(errno)));
    }
    return {};
}

// The integers are copied in the machine's own byte order, as the protocol wants. A GET_TREE
// request without payload is the magic, a length of 0 and a type of 4.
std::string header(std::uint32_t length, std::uint32_t type)
{
    std::string out(magic);
    out.append(reinterpret_cast<char const*>(&length), sizeof length);
    out.append(reinterpret_cast<char const*>(&type), sizeof type);
    return out;
}

using Json = nlohmann::json;

// The focused node: sway marks exactly one node of the tree (a window, or a workspace when none
// has the focus) as focused.
Json const* find_focused(Json const& node)
{
    if (!node.is_object())
        return nullptr;
    // The type is checked first because get<bool>() throws on a value that is not a boolean.
    if (auto f = node.find("focused"); f != node.end() && f->is_boolean() && f->get<bool>())
        return &node;
    // Searches depth first, tiled children before floating ones, and stops at the first match.
    for (auto const* key : {"nodes", "floating_nodes"}) {
        auto children = node.find(key);
        if (children == node.end() || !children->is_array())
            continue;
        for (auto const& child : *children)
            if (auto const* found = find_focused(child))
                return found;
    }
    return nullptr;
}

// A missing key, a null or a value of another type gives an empty string instead of an exception;
// callers use emptiness to move on to the next source.
std::string string_at(Json const& node, char const* key)
{
    auto it = node.find(key);
    return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}

std::expected<std::string, std::string> sway_ipc_request(std::filesystem::path const& socket_path, std::uint32_t type,
    std::string_view payload, std::chrono::milliseconds timeout)
{
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto const path = socket_path.string();
    // The path needs room for its terminating NUL: with Linux's 108-byte sun_path, 107 bytes are
    // the longest that fit.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return std::unexpected(fmt::format("the sway socket path is unusable: \"{}\"", path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    Fd s {::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (s.fd < 0)
        return std::unexpected(fmt::format("cannot create a socket: {}", std::strerror(errno)));
    if (connect(s.fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN)
            return std::unexpected(fmt::format("cannot connect to sway at {}: {}", path, std::strerror(errno)));
        if (!wait_for(s.fd, POLLOUT, deadline))
            return std::unexpected(fmt::format("sway at {} did not take the connection in time", path));
    }

    if (auto sent = write_all(s.fd, header(static_cast<std::uint32_t>(payload.size()), type) + std::string(payload), deadline); !sent)
        return std::unexpected(sent.error());

    std::array<char, header_size> head {};
    if (auto r = read_exactly(s.fd, head.data(), head.size(), deadline); !r)
        return std::unexpected(r.error());
    if (std::string_view(head.data(), magic.size()) != magic)
        return std::unexpected("sway answered something that is not an IPC reply");
    std::uint32_t length = 0;
    std::uint32_t reply_type = 0;
    // Copied out because the byte array need not be aligned for a 32-bit read.
    std::memcpy(&length, head.data() + magic.size(), sizeof length);
    std::memcpy(&reply_type, head.data() + magic.size() + 4, sizeof reply_type);
    if (reply_type != type)
        return std::unexpected(fmt::format("sway answered message type {} to a request of type {}", reply_type, type));
    // Checked before the reply's buffer is allocated.
    if (length > max_reply)
        return std::unexpected(fmt::format("sway's reply of {} bytes is too large", length));
    std::string reply(length, '\0');
    if (auto r = read_exactly(s.fd, reply.data(), reply.size(), deadline); !r)
        return std::unexpected(r.error());
    return reply;
}

ForegroundWindow focused_window_of_tree(std::string_view tree_json)
{
    // With exceptions turned off, malformed text gives a discarded value.
    auto tree = Json::parse(tree_json, nullptr, false);
    if (tree.is_discarded())
        return {};
    auto const* focused = find_focused(tree);
    if (focused == nullptr)
        return {};
    // The focus may rest on a workspace, which has a title-like name but is no window.
    auto type = string_at(*focused, "type");
    if (type != "con" && type != "floating_con")
        return {};
    ForegroundWindow window;
    window.window_title = text::valid_utf8(string_at(*focused, "name"), max_title_chars);
    window.app_name = text::valid_utf8(string_at(*focused, "app_id"), max_title_chars);
    if (auto id = focused->find("id"); id != focused->end() && id->is_number_unsigned())
        window.window_id = id->get<std::uint64_t>();
    // The range is checked before narrowing: 4294967297 would otherwise turn into process 1.
    if (auto pid = focused->find("pid"); pid != focused->end() && pid->is_number_unsigned() && pid->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        window.process_id = pid->get<std::uint32_t>();
        if (window.process_id == static_cast<std::uint32_t>(::getpid()))
            window.owner = WindowOwner::ThisProcess;
    }
    if (window.app_name.empty()) {
        // An X11 window under XWayland: named by its process's image, as on an X11 desktop.
        if (auto pid = focused->find("pid"); pid != focused->end() && pid->is_number_unsigned())
            window.app_name = process_image_name(pid->get<std::uint32_t>());
        if (window.app_name.empty())
            if (auto props = focused->find("window_properties"); props != focused->end() && props->is_object())
                window.app_name = text::valid_utf8(string_at(*props, "class"), max_title_chars);
    }
    return window;
}

// Blocks the caller for up to 500 ms, the default deadline of the request. An empty SWAYSOCK
// counts as unset.
ForegroundWindow SwayForegroundQuery::foreground_window()
{
    char const* socket = std::getenv("SWAYSOCK");
    if (socket == nullptr || *socket == '\0')
        return {};
    auto tree = sway_ipc_request(socket, sway_ipc_get_tree, {});
    if (!tree) {
        log().debug("The focused window is unknown: {}", tree.error());
        return {};
    }
    return focused_window_of_tree(*tree);
}

}
