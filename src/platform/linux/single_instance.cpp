#include "platform/linux/single_instance.hpp"

#include "core/log.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace sayo::platform::linux_x11 {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view show_request = "show\n";
constexpr std::string_view show_line = "show";
constexpr std::string_view shown_answer = "shown";
constexpr std::string_view runtime_folder_name = "com.nolvik.sayo";
constexpr std::string_view data_dir_socket_name = "instance.sock";

// What one client may send, and how long it may take to.
constexpr std::size_t request_limit = 64;
constexpr auto request_time = 1s;
// A launch waits ten seconds for its window; its request is kept a little longer than that.
constexpr auto show_time = 15s;
constexpr std::size_t client_limit = 32;
// How long the socket waits before accepting again when this process is out of descriptors: a
// connection it cannot take keeps the socket readable, and polling it at once would only spin.
constexpr auto accept_pause = 200ms;
// Longest answer a client reads (a status is a few hundred bytes).
constexpr std::size_t answer_limit = 64 * 1024;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd {-1};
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

// The data directory as one text for every spelling of it (relative, through a symbolic link).
std::string directory_key(std::filesystem::path const& data_dir)
{
    std::error_code ec;
    auto absolute = std::filesystem::absolute(data_dir, ec);
    if (ec)
        absolute = data_dir;
    auto canonical = std::filesystem::weakly_canonical(absolute, ec);
    auto key = (ec ? absolute : canonical).lexically_normal().string();
    while (key.size() > 1 && key.ends_with('/'))
        key.pop_back();
    return key;
}

// A folder only this user can enter: created 0700, or found as a real directory of this user
// and tightened to 0700.
bool private_folder(std::filesystem::path const& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return false;
    return true;
}

std::optional<std::filesystem::path> runtime_folder()
{
    char const* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/')
        return std::nullopt;
    struct stat st {};
    if (::stat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return std::nullopt;
    auto folder = std::filesystem::path(runtime) / runtime_folder_name;
    if (!private_folder(folder)) {
        log().warn("Cannot use {} for the instance socket (not a private folder of this user); using the data directory", folder.string());
        return std::nullopt;
    }
    return folder;
}

// Every place an instance of `data_dir` may listen, the current one first: a client started
// with another environment (no XDG_RUNTIME_DIR, say) still finds it.
std::vector<std::filesystem::path> socket_candidates(std::filesystem::path const& data_dir)
{
    auto current = instance_socket(data_dir);
    std::vector<std::filesystem::path> all {current.path};
    auto in_data_dir = data_dir / data_dir_socket_name;
    if (current.path != in_data_dir)
        all.push_back(in_data_dir);
    return all;
}

// A socket address for `path`. A path too long for sockaddr_un is reached through the open
// folder (/proc/self/fd/N/name), which the kernel resolves like the folder itself.
struct Address {
    sockaddr_un addr {};
    socklen_t length {0};
    Fd folder;
};

std::expected<Address, std::string> address_for(std::filesystem::path const& path)
{
    Address a;
    a.addr.sun_family = AF_UNIX;
    auto text = path.string();
    if (text.size() >= sizeof(a.addr.sun_path)) {
        a.folder = Fd(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!a.folder)
            return std::unexpected(fmt::format("cannot open {}: {}", path.parent_path().string(), std::strerror(errno)));
        text = fmt::format("/proc/self/fd/{}/{}", a.folder.get(), path.filename().string());
        if (text.size() >= sizeof(a.addr.sun_path))
            return std::unexpected(fmt::format("the socket name {} is too long", path.filename().string()));
    }
    std::memcpy(a.addr.sun_path, text.data(), text.size());
    a.length = socklen_t(offsetof(sockaddr_un, sun_path) + text.size() + 1);
    return a;
}

// Only a process of this user may ask, or answer.
bool same_user(int fd)
{
    ucred peer {};
    socklen_t length = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}

bool send_line(int fd, std::string_view text)
{
    while (!text.empty()) {
        auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(std::size_t(n));
    }
    return true;
}

int millis_until(Clock::time_point until)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 60'000));
}

// One try at one socket. NoSocket: nothing listens there (no file, refused); Busy: its queue of
// connections is full; Closed: dropped unanswered (the instance is ending, or replaced).
struct Try {
    enum class Result { Answered, NoSocket, Busy, Closed, TimedOut } result {Result::NoSocket};
    std::string text;
};

Try ask_once(std::filesystem::path const& path, std::string_view line, Clock::time_point until)
{
    auto address = address_for(path);
    if (!address)
        return {Try::Result::NoSocket, address.error()};
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return {Try::Result::NoSocket, std::strerror(errno)};
    // Connecting does not wait: an instance that hangs with its queue full must not hold this one.
    if (connect(fd.get(), reinterpret_cast<sockaddr const*>(&address->addr), address->length) != 0)
        return {errno == EAGAIN ? Try::Result::Busy : Try::Result::NoSocket, std::strerror(errno)};
    if (!same_user(fd.get()))
        return {Try::Result::NoSocket, fmt::format("{} belongs to another user", path.string())};
    if (!send_line(fd.get(), line))
        return {Try::Result::Closed, std::strerror(errno)};
    std::string answer;
    char buffer[4096];
    while (true) {
        pollfd p {fd.get(), POLLIN, 0};
        int ready = poll(&p, 1, millis_until(until));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return {Try::Result::TimedOut, {}};
        auto n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return {Try::Result::Closed, {}};
        answer.append(buffer, std::size_t(n));
        if (auto end = answer.find('\n'); end != std::string::npos) {
            answer.resize(end);
            return {Try::Result::Answered, std::move(answer)};
        }
        if (answer.size() > answer_limit)
            return {Try::Result::Closed, "the answer is too long"};
    }
}

// The first place that has a listener, asked; NoSocket when none has.
Try ask_any(std::filesystem::path const& data_dir, std::string_view line, Clock::time_point until)
{
    Try last;
    for (auto const& path : socket_candidates(data_dir)) {
        last = ask_once(path, line, until);
        if (last.result != Try::Result::NoSocket)
            return last;
    }
    return last;
}

enum class LockState { Free, Held, Missing };

// Whether an instance holds the lock of `data_dir`, without creating anything. A shared lock
// taken and dropped at once: it conflicts only with the instance's exclusive one.
LockState lock_state(std::filesystem::path const& data_dir)
{
    Fd lock(::open((data_dir / "instance.lock").c_str(), O_RDONLY | O_CLOEXEC));
    if (!lock)
        return LockState::Missing;
    if (::flock(lock.get(), LOCK_SH | LOCK_NB) == 0) {
        ::flock(lock.get(), LOCK_UN);
        return LockState::Free;
    }
    return errno == EWOULDBLOCK ? LockState::Held : LockState::Free;
}

// A "show" handed to the GLib main loop, shared by the socket's thread and that loop. The thread
// cancels it when the launch hangs up or waits too long; the loop shows the window only while it
// is still wanted, then marks it shown and wakes the thread to answer.
struct ShowJob {
    enum class Stage { Waiting, Shown, Cancelled };
    std::mutex mutex;
    Stage stage {Stage::Waiting};
    std::shared_ptr<std::function<void()>> on_show;
    std::shared_ptr<Fd> wake;

    void cancel()
    {
        std::lock_guard lock(mutex);
        if (stage == Stage::Waiting)
            stage = Stage::Cancelled;
    }
    Stage current()
    {
        std::lock_guard lock(mutex);
        return stage;
    }
};

void wake(Fd const& fd)
{
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd.get(), &one, sizeof one);
}

gboolean run_show(gpointer data)
{
    auto& job = *static_cast<std::shared_ptr<ShowJob>*>(data);
    if (job->current() != ShowJob::Stage::Waiting) {
        // Asked while this instance was busy, by a launch that has ended since: showing the
        // window now would be a surprise, not an answer.
        log().info("A launch that has given up asked to show the main window; ignored");
        return G_SOURCE_REMOVE;
    }
    log().info("Launched again: showing the main window");
    if (*job->on_show)
        (*job->on_show)();
    {
        std::lock_guard lock(job->mutex);
        if (job->stage == ShowJob::Stage::Waiting)
            job->stage = ShowJob::Stage::Shown;
    }
    wake(*job->wake);
    return G_SOURCE_REMOVE;
}

}

InstanceSocket instance_socket(std::filesystem::path const& data_dir)
{
    if (auto folder = runtime_folder())
        return {*folder / fmt::format("instance-{:016x}.sock", fnv1a(directory_key(data_dir))), *folder};
    return {data_dir / data_dir_socket_name, data_dir};
}

InstanceReply ask_instance(std::filesystem::path const& data_dir, std::string_view request_line, std::chrono::milliseconds wait)
{
    auto const until = Clock::now() + wait;
    while (true) {
        auto reply = ask_any(data_dir, request_line, until);
        switch (reply.result) {
        case Try::Result::Answered:
            return {InstanceReply::Outcome::Answered, std::move(reply.text)};
        case Try::Result::TimedOut:
            return {InstanceReply::Outcome::NoAnswer,
                fmt::format("Sayo is running but did not answer within {} ms", std::chrono::duration_cast<std::chrono::milliseconds>(wait).count())};
        case Try::Result::NoSocket:
        case Try::Result::Busy:
        case Try::Result::Closed:
            break;
        }
        if (lock_state(data_dir) != LockState::Held)
            return {InstanceReply::Outcome::NotRunning, {}};
        if (Clock::now() >= until)
            return {InstanceReply::Outcome::NoAnswer,
                reply.result == Try::Result::Busy ? std::string("Sayo is running but too busy to take the request")
                                                  : std::string("Sayo is running but does not listen for requests (still starting, or it could not open its socket; see its log)")};
        std::this_thread::sleep_for(100ms);
    }
}

// The socket's thread: accepts, reads each client's line without blocking, answers.
struct SingleInstance::Server {
    struct Client {
        Fd fd;
        std::string received;
        Clock::time_point deadline;
        // Set once its "show" went to the main loop.
        std::shared_ptr<ShowJob> show;
    };

    int listen_fd;
    std::shared_ptr<Fd> wake_fd;
    std::shared_ptr<std::function<void()>> on_show;
    Answer answer;
    std::atomic<bool> stopping {false};
    std::vector<Client> clients;
    // Set while this process has no descriptor to spare for another client.
    std::optional<Clock::time_point> accept_paused_until;
    std::thread thread;

    Server(int fd, std::shared_ptr<Fd> wake, std::function<void()> show, Answer answer_line)
        : listen_fd(fd)
        , wake_fd(std::move(wake))
        , on_show(std::make_shared<std::function<void()>>(std::move(show)))
        , answer(std::move(answer_line))
    {
        thread = std::thread([this] { run(); });
    }

    ~Server()
    {
        stopping = true;
        wake(*wake_fd);
        if (thread.joinable())
            thread.join();
        for (auto& c : clients)
            if (c.show)
                c.show->cancel();
    }

    void run()
    {
        std::vector<pollfd> fds;
        while (!stopping) {
            fds.clear();
            bool const accepting = !accept_paused_until || Clock::now() >= *accept_paused_until;
            // A negative descriptor is left out of the poll.
            fds.push_back({accepting ? listen_fd : -1, POLLIN, 0});
            fds.push_back({wake_fd->get(), POLLIN, 0});
            auto next = accepting ? Clock::now() + 60s : *accept_paused_until;
            for (auto const& c : clients) {
                short events = POLLRDHUP | (c.show ? 0 : POLLIN);
                fds.push_back({c.fd.get(), events, 0});
                next = std::min(next, c.deadline);
            }
            int ready = poll(fds.data(), nfds_t(fds.size()), millis_until(next));
            if (ready < 0 && errno != EINTR) {
                log().error("The instance socket stopped answering: {}", std::strerror(errno));
                return;
            }
            if (stopping)
                return;
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto n = ::read(wake_fd->get(), &count, sizeof count);
            }
            // Clients first (their slots in `fds` follow the order of `clients`), then new ones.
            auto const now = Clock::now();
            std::vector<bool> done(clients.size(), false);
            for (std::size_t i = 0; i < clients.size(); ++i)
                done[i] = serve(clients[i], fds[i + 2].revents, now);
            std::size_t kept = 0;
            for (std::size_t i = 0; i < clients.size(); ++i) {
                if (done[i])
                    continue;
                if (kept != i)
                    clients[kept] = std::move(clients[i]);
                ++kept;
            }
            clients.resize(kept);
            if (accepting && (fds[0].revents & POLLIN))
                accept_all();
        }
    }

    // True when the client is finished with (answered, gone, or out of time).
    bool serve(Client& c, short revents, Clock::time_point now)
    {
        if (c.show) {
            auto stage = c.show->current();
            if (stage == ShowJob::Stage::Shown) {
                send_line(c.fd.get(), fmt::format("{}\n", shown_answer));
                return true;
            }
            if ((revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 || now >= c.deadline) {
                c.show->cancel();
                return true;
            }
            return false;
        }
        if (revents & POLLIN) {
            char buffer[request_limit + 1];
            auto n = ::recv(c.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return false;
            if (n <= 0)
                return true;
            c.received.append(buffer, std::size_t(n));
            if (auto end = c.received.find('\n'); end != std::string::npos)
                return dispatch(c, std::string_view(c.received).substr(0, end), now);
            if (c.received.size() > request_limit) {
                send_line(c.fd.get(), "error: the request is too long\n");
                return true;
            }
            return false;
        }
        return (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 || now >= c.deadline;
    }

    bool dispatch(Client& c, std::string_view line, Clock::time_point now)
    {
        if (line == show_line) {
            auto job = std::make_shared<ShowJob>();
            job->on_show = on_show;
            job->wake = wake_fd;
            c.show = job;
            c.deadline = now + show_time;
            g_idle_add_full(G_PRIORITY_DEFAULT, run_show, new std::shared_ptr<ShowJob>(std::move(job)),
                [](gpointer data) { delete static_cast<std::shared_ptr<ShowJob>*>(data); });
            return false;
        }
        auto text = answer ? answer(line) : std::string("error: unknown request");
        send_line(c.fd.get(), text + "\n");
        return true;
    }

    // At most half the clients per turn: each one accepted is read in the next turn before a
    // flood of new ones can push it out.
    void accept_all()
    {
        for (std::size_t accepted = 0; accepted < client_limit / 2; ++accepted) {
            Fd client(accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!client) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    if (!accept_paused_until)
                        log().warn("The instance socket cannot take more clients for now: {}", std::strerror(errno));
                    accept_paused_until = Clock::now() + accept_pause;
                }
                return;
            }
            accept_paused_until.reset();
            if (!same_user(client.get())) {
                log().warn("Refused a request on the instance socket from another user");
                continue;
            }
            if (clients.size() >= client_limit) {
                // The oldest has had the most time to say something.
                if (clients.front().show)
                    clients.front().show->cancel();
                clients.erase(clients.begin());
            }
            clients.push_back({std::move(client), {}, Clock::now() + request_time, nullptr});
        }
    }
};

SingleInstance::SingleInstance(int fd, InstanceSocket socket, int lock, std::string listen_error)
    : m_fd(fd), m_lock(lock), m_listen_error(std::move(listen_error)), m_socket(std::move(socket))
{
}

std::expected<std::pair<SingleInstance::Role, std::unique_ptr<SingleInstance>>, std::string> SingleInstance::acquire(std::filesystem::path const& data_dir)
{
    // The lock decides who is first, for the whole life of that process; the socket only carries
    // the requests. Who holds the lock may remove a socket a crashed instance left.
    auto lock_file = (data_dir / "instance.lock").string();
    int lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return std::unexpected(fmt::format("cannot open {}: {}", lock_file, std::strerror(errno)));
    // One an earlier version made may be readable by others.
    ::fchmod(lock, 0600);
    // Another instance runs; it listens once its start-up is done. One request is sent and
    // waited for: asking again would only queue more "show"s behind one it has not read. An
    // instance that drops the connection unanswered is ending: the lock is tried again.
    auto const until = Clock::now() + 10s;
    while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        int const lock_error = errno;
        if (lock_error != EWOULDBLOCK) {
            ::close(lock);
            return std::unexpected(fmt::format("cannot lock {}: {}", lock_file, std::strerror(lock_error)));
        }
        if (Clock::now() >= until)
            break;
        auto asked = ask_any(data_dir, show_request, until);
        if (asked.result == Try::Result::Answered && asked.text == shown_answer) {
            ::close(lock);
            return std::pair {Role::Second, std::unique_ptr<SingleInstance>()};
        }
        if (asked.result == Try::Result::TimedOut || asked.result == Try::Result::Answered)
            break;
        std::this_thread::sleep_for(250ms);
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        return std::pair {Role::SecondUnanswered, std::unique_ptr<SingleInstance>()};
    }
    auto socket_place = instance_socket(data_dir);
    for (auto const& stale : socket_candidates(data_dir))
        ::unlink(stale.c_str());
    auto fail = [&](std::string error) {
        // Still the only instance: it just cannot be asked anything.
        return std::pair {Role::First, std::unique_ptr<SingleInstance>(new SingleInstance(-1, socket_place, lock, std::move(error)))};
    };
    auto address = address_for(socket_place.path);
    if (!address)
        return fail(address.error());
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd || bind(fd.get(), reinterpret_cast<sockaddr const*>(&address->addr), address->length) != 0)
        return fail(fmt::format("cannot bind {}: {}", socket_place.path.string(), std::strerror(errno)));
    // Nobody can connect before listen(); by then only this user may (its folder may be the
    // data directory, whatever mode that has).
    if (::chmod(address->addr.sun_path, 0600) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
        auto error = fmt::format("cannot listen on {}: {}", socket_place.path.string(), std::strerror(errno));
        ::unlink(socket_place.path.c_str());
        return fail(std::move(error));
    }
    log().debug("Listening for requests on {}", socket_place.path.string());
    return std::pair {Role::First, std::unique_ptr<SingleInstance>(new SingleInstance(fd.release(), std::move(socket_place), lock, {}))};
}

void SingleInstance::listen(std::function<void()> on_show, Answer answer)
{
    if (m_fd < 0) {
        log().warn("Nothing can reach this instance (a second launch, sayo status): {}", m_listen_error);
        return;
    }
    if (m_server)
        return;
    auto wake_fd = std::make_shared<Fd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!*wake_fd) {
        log().warn("Nothing can reach this instance: {}", std::strerror(errno));
        return;
    }
    m_server = std::make_unique<Server>(m_fd, std::move(wake_fd), std::move(on_show), std::move(answer));
}

void SingleInstance::release()
{
    m_server.reset();
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
        // Ours to remove: the lock is still held.
        ::unlink(m_socket.path.c_str());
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
