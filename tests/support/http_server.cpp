/*
 * Accepts connections on one thread and answers each on its own thread, which loops over reading a
 * request, recording it, choosing a response and writing that piece by piece. m_mutex guards the
 * script, the handler, the recorded requests and the list of open sockets, which the test's thread
 * shares with the server's threads. m_changed is notified after a request or a connection is added
 * or a connection ends, and the wait functions build on that. Stopping sets m_stopping and shuts
 * the sockets down, which makes the blocked threads return so that they can be joined.
 */
#include "support/http_server.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sayo::test {

namespace {

// A code without a case still gets a phrase, so a test can script any status number.
std::string_view reason_phrase(std::uint16_t status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// The sizes are compared first because string views need not end in a null byte, and strncasecmp()
// needs a length that is valid for both.
bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The first field with that name wins when there are duplicates. The view points into `headers`
// and is valid only while that list stays unchanged.
std::optional<std::string_view> find(Headers const& headers, std::string_view name)
{
    for (auto const& [key, value] : headers) {
        if (iequals(key, name))
            return value;
    }
    return std::nullopt;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// send() may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// connection closed by the client into a failed call; otherwise SIGPIPE would end the whole test
// process.
bool send_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads from a connection with a carry-over buffer, so pipelined requests are not lost.
class Reader {
public:
    // The descriptor is borrowed: serve() closes it, not the reader.
    explicit Reader(int fd) : m_fd(fd) {}

    // Bytes up to and including `delimiter`; nullopt when the peer closed first.
    std::optional<std::string> until(std::string_view delimiter)
    {
        for (std::size_t searched = 0;;) {
            // The search resumes a delimiter's length before the old end, since a delimiter can be
            // split between two reads. With 100 bytes searched and a delimiter of 4, it starts
            // again at 96.
            auto at = m_buffer.find(delimiter, searched > delimiter.size() ? searched - delimiter.size() : 0);
            if (at != std::string::npos) {
                std::string out = m_buffer.substr(0, at + delimiter.size());
                m_buffer.erase(0, at + delimiter.size());
                return out;
            }
            searched = m_buffer.size();
            if (!fill())
                return std::nullopt;
        }
    }

    // A count of 0 returns an empty text without touching the socket, so "Content-Length: 0" does
    // not block.
    std::optional<std::string> exactly(std::size_t count)
    {
        while (m_buffer.size() < count) {
            if (!fill())
                return std::nullopt;
        }
        std::string out = m_buffer.substr(0, count);
        m_buffer.erase(0, count);
        return out;
    }

private:
    // Blocks until some bytes arrive. False means that the client closed, the call failed or
    // stop() shut the socket down; callers treat these alike.
    bool fill()
    {
        char block[16384];
        auto n = ::recv(m_fd, block, sizeof block, 0);
        if (n <= 0)
            return false;
        m_buffer.append(block, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd;
    std::string m_buffer;
};

// Reads one request (request line, header fields, body); nullopt when the connection ended.
std::optional<RecordedRequest> read_request(Reader& reader, int fd)
{
    auto head = reader.until("\r\n\r\n");
    if (!head)
        return std::nullopt;
    RecordedRequest request;
    std::string_view rest(*head);
    auto line_end = rest.find("\r\n");
    std::string_view request_line = rest.substr(0, line_end);
    rest.remove_prefix(line_end + 2);
    auto first_space = request_line.find(' ');
    // For "GET /v1 HTTP/1.1" the spaces are at 3 and 7, so the target is the 3 characters from 4
    // on, "/v1". A line with fewer than two spaces yields nullopt, and serve() then ends the
    // connection without an answer.
    auto second_space = request_line.find(' ', first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos)
        return std::nullopt;
    request.method = request_line.substr(0, first_space);
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 2);
        if (line.empty())
            break;
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }

    // A client that sends this field may hold its body back until it sees the interim response, so
    // that has to go out before the body is read.
    if (auto expect = find(request.headers, "Expect"); expect && iequals(*expect, "100-continue"))
        send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");

    if (auto te = find(request.headers, "Transfer-Encoding"); te && iequals(*te, "chunked")) {
        for (;;) {
            auto size_line = reader.until("\r\n");
            if (!size_line)
                return std::nullopt;
            // The size is hexadecimal and parsing stops at the first other character, which skips
            // an extension and the line end: "1a;x=y" gives 26.
            auto size = std::stoul(*size_line, nullptr, 16);
            if (size == 0) {
                // Trailer fields (none expected) end with an empty line.
                while (auto trailer = reader.until("\r\n")) {
                    if (*trailer == "\r\n")
                        break;
                }
                break;
            }
            // The 2 extra bytes are the line end after the chunk's data. They must be consumed
            // here, or the next size line would come out empty, but they are not added to the
            // body.
            auto data = reader.exactly(size + 2);
            if (!data)
                return std::nullopt;
            request.body.append(*data, 0, size);
        }
    } else if (auto length = find(request.headers, "Content-Length")) {
        auto body = reader.exactly(std::stoul(std::string(*length)));
        if (!body)
            return std::nullopt;
        request.body = std::move(*body);
    }
    // Taken once the body is complete, so the time of a slow upload lies before it.
    request.received_at = std::chrono::steady_clock::now();
    return request;
}

}

// An empty body adds no piece, so the response has "Content-Length: 0" and the request's
// body_started_at stays unset.
ScriptedResponse ScriptedResponse::text(std::uint16_t status, std::string body, std::string content_type)
{
    ScriptedResponse response(status);
    response.header("Content-Type", std::move(content_type));
    if (!body.empty())
        response.chunk(std::move(body));
    return response;
}

std::string ScriptedResponse::body() const
{
    std::string all;
    for (auto const& piece : pieces)
        all += piece.bytes;
    return all;
}

std::optional<std::string_view> RecordedRequest::header(std::string_view name) const
{
    return find(headers, name);
}

HttpServer::HttpServer()
{
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen_fd < 0)
        throw std::runtime_error("socket() failed");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname() reads back below, so that
    // servers in parallel tests do not collide.
    address.sin_port = 0;
    if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listen_fd, 64) != 0) {
        ::close(m_listen_fd);
        throw std::runtime_error(std::string("bind/listen failed: ") + std::strerror(errno));
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, because the thread uses the listening socket at once.
    m_accept_thread = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer()
{
    stop();
}

std::string HttpServer::origin() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

// The path is appended as it is, so it has to begin with a slash.
std::string HttpServer::url(std::string_view path) const
{
    return origin() + std::string(path);
}

// May be called while clients are being served. A response added after the script ran out still
// comes before the handler.
void HttpServer::enqueue(ScriptedResponse response)
{
    std::lock_guard lock(m_mutex);
    m_script.push_back(std::move(response));
}

void HttpServer::set_handler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::size_t HttpServer::connections_accepted() const
{
    std::lock_guard lock(m_mutex);
    return m_connections;
}

// Returns a copy, so a body_started_at that is set later does not show up in it.
std::vector<RecordedRequest> HttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t HttpServer::open_connections() const
{
    std::lock_guard lock(m_mutex);
    return m_open_fds.size();
}

// Waits for exactly `count`, as the number of open connections can fall as well as rise.
bool HttpServer::wait_for_open_connections(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_open_fds.size() == count; });
}

bool HttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_requests.size() >= count; });
}

// Must not be called from a handler, since handlers run on the threads joined here. A second call
// returns at once, so the destructor may follow an explicit stop().
void HttpServer::stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
        // shutdown() wakes threads blocked in accept() and recv() on these sockets.
        ::shutdown(m_listen_fd, SHUT_RDWR);
        // The sockets are only shut down here; each serve() closes its own, so no descriptor
        // number is reused while its thread still works with it.
        for (int fd : m_open_fds)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_changed.notify_all();
    // Once the accept thread has ended, no connection thread can be added, so the list taken below
    // is complete. The joins happen without the lock because serve() needs it to finish.
    if (m_accept_thread.joinable())
        m_accept_thread.join();
    {
        std::lock_guard lock(m_mutex);
        threads = std::move(m_connection_threads);
    }
    for (auto& t : threads)
        t.join();
    ::close(m_listen_fd);
}

void HttpServer::accept_loop()
{
    for (;;) {
        int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(m_mutex);
        // Checked under the lock that stop() sets it under: a new connection is either listed in
        // time to be shut down there or closed here.
        if (m_stopping) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (fd < 0)
            continue;
        // Without this, the system could hold a small piece back until earlier data is
        // acknowledged and so blur the scripted timing.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_open_fds.push_back(fd);
        std::size_t const connection = ++m_connections;
        m_connection_threads.emplace_back([this, fd, connection] { serve(fd, connection); });
        m_changed.notify_all();
    }
}

bool HttpServer::pause(int fd, std::chrono::milliseconds d)
{
    // Sleeps in short slices so that a client closing the connection is noticed at once (the
    // tests of cancellation count on it), as is stop().
    auto const until = std::chrono::steady_clock::now() + d;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_stopping)
                return false;
        }
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        // Asks only for the peer's hang-up, not for readable data, so a pipelined request does not
        // cut the pause short. A pause of 25 ms takes slices of about 10, 10 and 5 ms.
        pollfd watch {fd, POLLRDHUP, 0};
        if (::poll(&watch, 1, static_cast<int>(std::min<long>(left.count(), 10))) > 0
            && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            return false;
    }
}

// The index stays valid without the lock between calls because m_requests only grows.
void HttpServer::note_body_started(std::size_t request_index)
{
    std::lock_guard lock(m_mutex);
    m_requests[request_index].body_started_at = std::chrono::steady_clock::now();
}

// The script is shared by all connections: whichever request asks first takes the next response.
ScriptedResponse HttpServer::next_response(RecordedRequest const& request)
{
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        if (m_script_next < m_script.size())
            return m_script[m_script_next++];
        handler = m_handler;
    }
    // Called without the lock, so that a handler can use the server's own functions, such as
    // requests(). Several connections may call it at the same time, so it has to guard its own
    // state.
    if (handler)
        return handler(request);
    return ScriptedResponse::text(500, "no scripted response");
}

void HttpServer::serve(int fd, std::size_t connection)
{
    Reader reader(fd);
    for (;;) {
        auto request = read_request(reader, fd);
        if (!request)
            break;
        request->connection = connection;
        std::size_t index = 0;
        {
            std::lock_guard lock(m_mutex);
            index = m_requests.size();
            // Recorded before the response is chosen or delayed, so wait_for_requests() returns
            // while the client is still waiting for its answer.
            m_requests.push_back(*request);
        }
        m_changed.notify_all();

        ScriptedResponse response = next_response(*request);
        if (response.delay.count() > 0 && !pause(fd, response.delay))
            break;

        // A HEAD response announces the framing and length of the scripted body but sends none of
        // it.
        bool const is_head = request->method == "HEAD";
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " "
            + std::string(reason_phrase(response.status)) + "\r\n";
        for (auto const& [name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        switch (response.body_framing) {
        case Framing::ContentLength: head += "Content-Length: " + std::to_string(response.body().size()) + "\r\n"; break;
        case Framing::Chunked: head += "Transfer-Encoding: chunked\r\n"; break;
        case Framing::Close: break;
        }
        bool const close_after = response.close_after || response.body_framing == Framing::Close
            || (request->header("Connection") && iequals(*request->header("Connection"), "close"));
        if (close_after)
            head += "Connection: close\r\n";
        head += "\r\n";
        // The head goes out by itself, so a client can see the status while the first piece is
        // still paused.
        if (!send_all(fd, head))
            break;

        bool ok = true;
        bool first = true;
        for (auto const& piece : is_head ? std::vector<ScriptedResponse::Piece> {} : response.pieces) {
            if (piece.pause_before.count() > 0 && !pause(fd, piece.pause_before)) {
                ok = false;
                break;
            }
            // An empty piece serves as a mere pause. Sent as a chunk it would have size 0, which
            // ends a chunked body early.
            if (piece.bytes.empty())
                continue;
            if (first) {
                note_body_started(index);
                first = false;
            }
            std::string data = piece.bytes;
            if (response.body_framing == Framing::Chunked) {
                char size[32];
                // A piece of 26 bytes is sent as "1a", a line end, the bytes and another line end.
                std::snprintf(size, sizeof size, "%zx\r\n", data.size());
                data = size + data + "\r\n";
            }
            if (!send_all(fd, data)) {
                ok = false;
                break;
            }
        }
        // The stall comes before the final chunk or the close, so with these framings the client
        // cannot tell yet that the body is complete.
        if (!ok || (response.stall_after.count() > 0 && !pause(fd, response.stall_after)))
            break;
        if (response.body_framing == Framing::Chunked && !is_head && !send_all(fd, "0\r\n\r\n"))
            break;
        if (close_after)
            break;
    }
    {
        // Removing and closing happen under one lock. Otherwise stop() could shut down a number
        // that the system has already given to another socket.
        std::lock_guard lock(m_mutex);
        m_open_fds.erase(std::remove(m_open_fds.begin(), m_open_fds.end(), fd), m_open_fds.end());
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    m_changed.notify_all();
}

}
