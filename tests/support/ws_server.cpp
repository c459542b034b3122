/*
 * Serves WebSocket over TLS on a loopback port, with one thread that accepts and one more for each
 * accepted connection. A connection thread does the TLS handshake, reads the HTTP upgrade request
 * itself, records it, then either answers with a refusal or upgrades the stream and runs the
 * script on a session. What sessions receive flows back into the server's record. One mutex guards
 * the records, counters, open descriptors and thread list, and one condition variable announces
 * changes to waiters. Stopping shuts the sockets down first, which ends blocked socket calls, and
 * then joins the threads.
 */
#include "support/ws_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace sayo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::optional<std::string> WsHandshake::header(std::string_view name) const
{
    // Names match without regard to case, so "authorization" finds "Authorization". Comparing
    // sizes first keeps a mere prefix from matching, and the counted compare is needed because a
    // string_view need not be null-terminated. Of repeated headers the first wins.
    for (auto const& [key, value] : headers)
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            return value;
    return std::nullopt;
}

// Shared by every connection's stream, so it has to outlive the connection threads; the server's
// destructor joins them before members go away.
struct WsServer::Tls {
    ssl::context context {ssl::context::tls_server};
    // Sync operations never run it; sockets only need one to belong to.
    asio::io_context io;
};

// Borrows the stream that lives on the stack of serve(), so a session must not outlive its
// script's run. Once `broken` is set it stays set, and receive() then returns nullopt without
// touching the stream.
struct WsSession::Impl {
    explicit Impl(websocket::stream<ssl::stream<tcp::socket>>& s, int f) : ws(s), fd(f) {}
    websocket::stream<ssl::stream<tcp::socket>>& ws;
    int fd;
    bool broken {false};
};

WsSession::WsSession(WsServer& server, WsHandshake handshake, std::unique_ptr<Impl> impl)
    : m_server(server)
    , m_handshake(std::move(handshake))
    , m_impl(std::move(impl))
{
}

WsSession::~WsSession() = default;

std::optional<WsFrame> WsSession::receive(std::chrono::milliseconds limit)
{
    if (m_impl->broken)
        return std::nullopt;
    timeval tv {};
    // Whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us.
    tv.tv_sec = limit.count() / 1000;
    tv.tv_usec = (limit.count() % 1000) * 1000;
    ::setsockopt(m_impl->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    beast::flat_buffer buffer;
    beast::error_code ec;
    m_impl->ws.read(buffer, ec);
    // Beast reports the client's close frame as this error, not as a message; it is turned into a
    // recorded frame with empty data.
    if (ec == websocket::error::closed) {
        WsFrame frame {WsFrame::Kind::Close, {}};
        m_server.record(frame);
        m_impl->broken = true;
        return frame;
    }
    if (ec) {
        m_impl->broken = true;
        return std::nullopt;
    }
    // read() returns a whole message, so one that the client split into fragments is recorded as a
    // single entry.
    WsFrame frame {m_impl->ws.got_text() ? WsFrame::Kind::Text : WsFrame::Kind::Binary, beast::buffers_to_string(buffer.data())};
    m_server.record(frame);
    return frame;
}

void WsSession::receive_until_close(std::chrono::milliseconds limit)
{
    // Also ends when receive() returns nullopt, so a broken connection does not loop.
    while (auto frame = receive(limit))
        if (frame->kind == WsFrame::Kind::Close)
            return;
}

void WsSession::send_text(std::string const& text)
{
    beast::error_code ec;
    m_impl->ws.text(true);
    m_impl->ws.write(asio::buffer(text), ec);
    // A failed write does not throw into the script; it shows as nullopt from the next receive().
    if (ec)
        m_impl->broken = true;
}

void WsSession::send_binary(std::string const& bytes)
{
    beast::error_code ec;
    m_impl->ws.binary(true);
    m_impl->ws.write(asio::buffer(bytes), ec);
    if (ec)
        m_impl->broken = true;
}

void WsSession::close(std::uint16_t code, std::string const& reason)
{
    beast::error_code ec;
    // Blocks until the client's close frame arrives. Messages that come in meanwhile are discarded
    // by Beast and do not reach frames().
    m_impl->ws.close(websocket::close_reason(static_cast<websocket::close_code>(code), reason), ec);
    m_impl->broken = true;
}

void WsSession::drop()
{
    ::shutdown(m_impl->fd, SHUT_RDWR);
    // The descriptor is only shut down here, not closed, because the stream in serve() still owns
    // it.
    m_impl->broken = true;
}

bool WsSession::wait(std::chrono::milliseconds d)
{
    return m_server.pause(d);
}

WsServer::WsServer(TestTls const& tls, Script script)
    : m_tls(std::make_unique<Tls>())
    , m_script(std::move(script))
{
    m_tls->context.use_certificate_chain_file(tls.server_cert.string());
    m_tls->context.use_private_key_file(tls.server_key.string(), ssl::context::pem);

    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at 0, so the kernel picks a free one at bind, and getsockname() reads it
    // back for origin().
    if (m_listen_fd < 0 || ::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listen_fd, 16) != 0 || ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("WsServer: cannot listen on 127.0.0.1");
    m_port = ntohs(address.sin_port);
    m_accept_thread = std::thread([this] { accept_loop(); });
}

WsServer::~WsServer()
{
    stop();
}

std::string WsServer::origin() const
{
    return "wss://127.0.0.1:" + std::to_string(m_port);
}

void WsServer::refuse_next(std::size_t count, unsigned status)
{
    std::lock_guard lock(m_mutex);
    m_refuse_count = count;
    m_refuse_status = status;
}

std::size_t WsServer::connections_accepted() const
{
    std::lock_guard lock(m_mutex);
    return m_connections;
}

std::vector<WsHandshake> WsServer::handshakes() const
{
    std::lock_guard lock(m_mutex);
    return m_handshakes;
}

std::vector<WsFrame> WsServer::frames() const
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

bool WsServer::wait_for_sessions_done(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    // The count runs over the server's whole life: after two finished connections, waiting for the
    // next one means passing 3.
    return m_changed.wait_for(lock, limit, [&] { return m_sessions_done >= count; });
}

void WsServer::record(WsFrame frame)
{
    std::lock_guard lock(m_mutex);
    m_frames.push_back(std::move(frame));
    m_changed.notify_all();
}

bool WsServer::stopping() const
{
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

bool WsServer::pause(std::chrono::milliseconds d)
{
    std::unique_lock lock(m_mutex);
    // record() and finishing sessions signal the same condition variable; the predicate sends such
    // wake-ups back to sleep for the remaining time.
    return !m_changed.wait_for(lock, d, [&] { return m_stopping; });
}

void WsServer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        // Flag and shutdowns share one critical section with accept_loop()'s check, so a new
        // connection is either already listed and shut down here, or sees the flag and is closed
        // there.
        m_stopping = true;
        for (int fd : m_open_fds)
            ::shutdown(fd, SHUT_RDWR);
        m_changed.notify_all();
    }
    ::shutdown(m_listen_fd, SHUT_RDWR);
    // The accept thread is joined before the list is taken, so no connection thread can be added
    // afterwards.
    if (m_accept_thread.joinable())
        m_accept_thread.join();
    ::close(m_listen_fd);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        // Joined outside the lock, since a connection thread needs the mutex to finish.
        threads.swap(m_threads);
    }
    for (auto& t : threads)
        t.join();
}

void WsServer::accept_loop()
{
    for (;;) {
        int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // stop() sets the flag before it shuts the listening socket down, so the accept that
            // fails because of it finds the flag set.
            if (stopping())
                return;
            continue;
        }
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            ::close(fd);
            return;
        }
        ++m_connections;
        m_open_fds.push_back(fd);
        m_threads.emplace_back([this, fd] { serve(fd); });
    }
}

void WsServer::serve(int fd)
{
    // The socket object owns (and finally closes) the descriptor.
    websocket::stream<ssl::stream<tcp::socket>> ws(tcp::socket(m_tls->io), m_tls->context);
    beast::error_code ec;
    ws.next_layer().next_layer().assign(tcp::v4(), fd, ec);

    // Runs on each way out, so refused connections and failed handshakes count as done too. The
    // descriptor leaves the list before the stream closes it; otherwise stop() could shut down a
    // reused number.
    auto finish = [&] {
        std::lock_guard lock(m_mutex);
        std::erase(m_open_fds, fd);
        ++m_sessions_done;
        m_changed.notify_all();
    };

    timeval tv {5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Each message goes out when the script writes it, as a service's would: two small writes
    // in a row must not wait for the client's delayed acknowledgement of the first (~40 ms).
    int const one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ws.next_layer().handshake(ssl::stream_base::server, ec);
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    if (!ec)
        http::read(ws.next_layer(), buffer, request, ec);
    if (ec) {
        finish();
        return;
    }

    WsHandshake handshake {std::string(request.target()), {}};
    for (auto const& field : request)
        handshake.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    unsigned refuse_status = 0;
    {
        std::lock_guard lock(m_mutex);
        m_handshakes.push_back(handshake);
        // Only requests that were read completely use up a refusal: with a count of 3, the fourth
        // such request is upgraded.
        if (m_refuse_count > 0) {
            --m_refuse_count;
            refuse_status = m_refuse_status;
        }
    }

    if (refuse_status != 0) {
        http::response<http::string_body> response {static_cast<http::status>(refuse_status), request.version()};
        response.set(http::field::content_type, "text/plain");
        response.body() = "refused by the test server";
        response.keep_alive(false);
        response.prepare_payload();
        http::write(ws.next_layer(), response, ec);
        ws.next_layer().shutdown(ec);
        finish();
        return;
    }

    // The request has already been read from the stream, so it is passed in for Beast to answer.
    ws.accept(request, ec);
    if (!ec) {
        WsSession session(*this, std::move(handshake), std::make_unique<WsSession::Impl>(ws, fd));
        m_script(session);
    }
    finish();
}

}
