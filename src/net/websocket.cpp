#include "net/websocket.hpp"

#include "core/notify.hpp"
#include "core/utf8.hpp"
#ifdef _WIN32
#include "net/system_roots.hpp"
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>
#include <atomic>
#include <deque>
#include <fmt/format.h>
#include <mutex>

namespace sayo::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// How long the closing handshake may take once we started it.
constexpr auto close_limit = std::chrono::seconds(5);

// The code and reason of a close frame as text: "1011 internal error", "1000", or empty for a
// frame without a code. The reason is the peer's text, repaired where it is not UTF-8.
std::string close_text(boost::beast::websocket::close_reason const& reason)
{
    if (reason.code == boost::beast::websocket::close_code::none)
        return {};
    std::string out = std::to_string(static_cast<unsigned>(reason.code));
    if (!reason.reason.empty())
        out += " " + text::valid_utf8(std::string_view(reason.reason.data(), reason.reason.size()));
    return out;
}

struct Target {
    std::string host;
    std::string port;
    std::string host_field; // "host" or "host:port"
    std::string path_and_query;
};

std::expected<Target, std::string> parse_target(std::string_view url)
{
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed)
        return std::unexpected(fmt::format("invalid URL '{}': {}", text::quote_for_message(url), parsed.error().message()));
    auto const& u = *parsed;
    if (u.scheme() != "wss")
        return std::unexpected(fmt::format("unsupported URL scheme '{}' (only wss:// is supported)", text::quote_for_message(u.scheme())));
    if (u.host().empty())
        return std::unexpected(fmt::format("URL '{}' has no host", text::quote_for_message(url)));
    Target t;
    t.host = u.host_address();
    t.port = u.has_port() ? std::string(u.port()) : std::string("443");
    t.host_field = u.has_port() ? std::string(u.encoded_host_and_port()) : std::string(u.encoded_host());
    t.path_and_query = u.encoded_path().empty() ? std::string("/") : std::string(u.encoded_path());
    if (u.has_query())
        t.path_and_query += "?" + std::string(u.encoded_query());
    return t;
}

bool is_ip_address(std::string const& host)
{
    boost::system::error_code ec;
    (void)asio::ip::make_address(host, ec);
    return !ec;
}

}

// A client context that trusts the default store (or SSL_CERT_FILE) and verifies the peer. It
// is configured before any stream is made from it: an SSL object copies the verify mode of its
// context when it is created.
ssl::context make_client_context(boost::system::error_code& ec)
{
    ssl::context context(ssl::context::tls_client);
    context.set_default_verify_paths(ec);
#ifdef _WIN32
    add_system_roots(context.native_handle());
#endif
    context.set_verify_mode(ssl::verify_peer);
    return context;
}

struct WebSocket::Impl {
    Impl(asio::any_io_executor const& executor, WsLimits l)
        : limits(l)
        , strand(asio::make_strand(executor))
        , tls(make_client_context(tls_error))
        , ws(asio::any_io_executor(strand), tls)
        , arrived(executor)
        , room(executor)
    {
    }

    WsLimits const limits;

    asio::strand<asio::any_io_executor> strand;
    boost::system::error_code tls_error;
    ssl::context tls;
    websocket::stream<ssl::stream<beast::tcp_stream>> ws;

    // Touched on the strand only.
    bool closing {false};
    // While `connect` runs: its resolver (so that the time limit can cancel it) and whether the
    // limit ran out.
    std::optional<tcp::resolver> resolver;
    bool opening {true};
    bool connect_timed_out {false};
    // Why we dropped an open connection (a send that timed out); the reader reports it.
    std::string dropped_because;
    // Set by close(); lets recv answer Ended without waiting for the reader to notice.
    std::atomic<bool> closed_by_us {false};

    // The reader's output.
    std::mutex mutex;
    std::deque<WsMessage> queue;
    std::size_t queued_bytes {0};
    bool reader_done {false};
    Notify arrived;
    // Raised when the caller takes a message (or the connection is dropped): a reader held back
    // by a full queue looks again.
    Notify room;

    void push(WsMessage message)
    {
        {
            std::lock_guard lock(mutex);
            queued_bytes += message.data.size();
            queue.push_back(std::move(message));
        }
        arrived.notify();
    }
    bool queue_full()
    {
        std::lock_guard lock(mutex);
        return !queue.empty() && queued_bytes >= limits.max_queued_bytes;
    }
    // The next queued message; Ended once the reader is done and the queue empty; else nothing.
    std::optional<WsMessage> take()
    {
        std::optional<WsMessage> message;
        {
            std::lock_guard lock(mutex);
            if (!queue.empty()) {
                message = std::move(queue.front());
                queue.pop_front();
                queued_bytes -= message->data.size();
            } else if (reader_done)
                return WsMessage {WsMessage::Kind::Ended, {}};
        }
        if (message)
            room.notify();
        return message;
    }
    bool has_news()
    {
        std::lock_guard lock(mutex);
        return !queue.empty() || reader_done;
    }
    void finish()
    {
        {
            std::lock_guard lock(mutex);
            reader_done = true;
        }
        arrived.notify();
    }

    void drop_socket()
    {
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    }
};

namespace {

using ImplPtr = std::shared_ptr<WebSocket::Impl>;

WsError connect_error(std::string_view step, boost::system::error_code const& ec, WsError::Reach reach = WsError::Reach::Other)
{
    return WsError {WsError::Kind::Connect, fmt::format("{}: {}", step, ec.message()), reach};
}

// Ends the connect phase when `open` returns, however it returns: a time limit that expires
// afterwards finds nothing to do.
struct OpeningPhase {
    ImplPtr impl;
    ~OpeningPhase()
    {
        impl->opening = false;
        impl->resolver.reset();
    }
};

// Runs on the connection's strand: TCP, TLS, then the upgrade, all within limits.connect: when
// it expires, the resolver is cancelled and the socket closed, which ends whichever step waits.
asio::awaitable<std::expected<void, WsError>> open(ImplPtr impl, Target target, HttpHeaders headers)
{
    if (impl->tls_error)
        co_return std::unexpected(connect_error("loading the trusted certificates", impl->tls_error));

    asio::steady_timer deadline(impl->strand, impl->limits.connect);
    deadline.async_wait([impl](boost::system::error_code ec) {
        if (ec || !impl->opening)
            return;
        impl->connect_timed_out = true;
        if (impl->resolver)
            impl->resolver->cancel();
        impl->drop_socket();
    });
    OpeningPhase phase {impl};

    auto& resolver = impl->resolver.emplace(impl->strand);
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(target.host, target.port, asio::as_tuple(asio::use_awaitable));
    if (resolve_ec)
        co_return std::unexpected(connect_error(fmt::format("resolving {}", target.host), resolve_ec,
            impl->connect_timed_out ? WsError::Reach::Other : WsError::Reach::HostNotFound));

    auto& tcp_layer = beast::get_lowest_layer(impl->ws);
    auto [connect_ec, endpoint] = co_await tcp_layer.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    if (connect_ec)
        co_return std::unexpected(connect_error(fmt::format("connecting to {}:{}", target.host, target.port), connect_ec,
            connect_ec == asio::error::connection_refused ? WsError::Reach::Refused : WsError::Reach::Other));
    (void)endpoint;

    auto& tls_layer = impl->ws.next_layer();
    if (!is_ip_address(target.host) && !SSL_set_tlsext_host_name(tls_layer.native_handle(), target.host.c_str()))
        co_return std::unexpected(WsError {WsError::Kind::Connect, "setting the TLS server name failed"});
    tls_layer.set_verify_callback(ssl::host_name_verification(target.host));
    auto [tls_ec] = co_await tls_layer.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    if (tls_ec)
        co_return std::unexpected(connect_error("TLS handshake", tls_ec, impl->connect_timed_out ? WsError::Reach::Other : WsError::Reach::Tls));

    impl->ws.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::request_type& request) {
        for (auto const& [name, value] : headers)
            request.set(name, value);
    }));
    websocket::response_type response;
    auto [upgrade_ec] = co_await impl->ws.async_handshake(response, target.host_field, target.path_and_query, asio::as_tuple(asio::use_awaitable));
    if (upgrade_ec) {
        if (upgrade_ec == websocket::error::upgrade_declined && response.result_int() != 0)
            co_return std::unexpected(WsError {WsError::Kind::Connect,
                fmt::format("HTTP error: {} {}", response.result_int(), text::quote_for_message(response.reason())), WsError::Reach::Declined,
                static_cast<std::uint16_t>(response.result_int())});
        co_return std::unexpected(connect_error("WebSocket handshake", upgrade_ec));
    }

    // Bounds only the closing handshake from here on; an open connection may stay quiet.
    impl->ws.set_option(websocket::stream_base::timeout {close_limit, websocket::stream_base::none(), false});
    impl->ws.auto_fragment(false);
    impl->ws.read_message_max(0); // checked by the reader itself, see read_loop
    co_return std::expected<void, WsError> {};
}

// The one reader of the connection: every message goes into the queue, so that callers can
// abandon a recv without cancelling a read (which would break the stream). It reads only while
// the queue has room.
asio::awaitable<void> read_loop(ImplPtr impl)
{
    for (;;) {
        while (impl->queue_full() && !impl->closing)
            co_await impl->room.wait();
        if (impl->closing) {
            impl->finish();
            co_return;
        }
        // A message is read piece by piece so that its size is checked here: Beast's own limit
        // starts a closing handshake whose failure (the server still sending) hides the reason.
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        do {
            auto [read_ec, size] = co_await impl->ws.async_read_some(buffer, 64 * 1024, asio::as_tuple(asio::use_awaitable));
            (void)size;
            ec = read_ec;
        } while (!ec && !impl->ws.is_message_done() && buffer.size() <= impl->limits.max_message_bytes);
        if (!ec && buffer.size() > impl->limits.max_message_bytes) {
            impl->push({WsMessage::Kind::Error,
                fmt::format("the server sent a message larger than {} bytes", impl->limits.max_message_bytes)});
            impl->closing = true;
            impl->drop_socket();
            impl->finish();
            co_return;
        }
        if (ec) {
            if (ec == websocket::error::closed)
                impl->push({WsMessage::Kind::Closed, close_text(impl->ws.reason())});
            else if (!impl->dropped_because.empty())
                impl->push({WsMessage::Kind::Error, impl->dropped_because});
            else if (!impl->closing)
                impl->push({WsMessage::Kind::Error, ec.message()});
            // else: our own close or drop ended the read; nothing to report
            impl->finish();
            co_return;
        }
        auto kind = impl->ws.got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary;
        impl->push({kind, beast::buffers_to_string(buffer.data())});
    }
}

// One frame, within limits.write: a peer that stops reading cannot hold the sender. Past the
// limit the connection is dropped, since a frame cut half-way leaves it unusable.
asio::awaitable<std::expected<void, WsError>> write_frame(ImplPtr impl, std::string data, bool text)
{
    struct Race {
        bool finished {false};
        bool timed_out {false};
    };
    auto race = std::make_shared<Race>();
    asio::steady_timer limit(impl->strand, impl->limits.write);
    limit.async_wait([impl, race](boost::system::error_code ec) {
        if (ec || race->finished)
            return;
        race->timed_out = true;
        impl->dropped_because = fmt::format("sending timed out after {} ms", impl->limits.write.count());
        impl->drop_socket();
    });
    impl->ws.text(text);
    auto [ec, size] = co_await impl->ws.async_write(asio::buffer(data), asio::as_tuple(asio::use_awaitable));
    (void)size;
    race->finished = true;
    limit.cancel();
    if (race->timed_out)
        co_return std::unexpected(WsError {WsError::Kind::Io, impl->dropped_because});
    if (ec)
        co_return std::unexpected(WsError {WsError::Kind::Io, ec.message()});
    co_return std::expected<void, WsError> {};
}

}

std::expected<void, std::string> validate_ws_request(std::string_view url, HttpHeaders const& headers)
{
    if (auto target = parse_target(url); !target)
        return std::unexpected(target.error());
    for (auto const& [name, value] : headers) {
        if (name.empty() || name.find_first_of(std::string_view(" \t\r\n:\0", 6)) != std::string::npos)
            return std::unexpected(fmt::format("invalid header name '{}'", name));
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return std::unexpected(fmt::format("invalid value for header '{}'", name));
    }
    return {};
}

WebSocket::WebSocket(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;

WebSocket& WebSocket::operator=(WebSocket&& other) noexcept
{
    if (this != &other) {
        WebSocket previous(std::move(*this));
        m_impl = std::move(other.m_impl);
    }
    return *this;
}

WebSocket::~WebSocket()
{
    if (!m_impl)
        return;
    // A closing handshake in progress keeps its own reference and ends by itself.
    auto strand = m_impl->strand;
    asio::post(strand, [impl = std::move(m_impl)] {
        if (!impl->closing) {
            impl->closing = true;
            impl->drop_socket();
        }
        impl->room.notify(); // a reader held back by a full queue ends too
    });
}

asio::awaitable<std::expected<WebSocket, WsError>> WebSocket::connect(std::string url, HttpHeaders headers, WsLimits limits)
{
    if (auto valid = validate_ws_request(url, headers); !valid)
        co_return std::unexpected(WsError {WsError::Kind::InvalidRequest, valid.error()});
    auto target = parse_target(url);
    auto executor = co_await asio::this_coro::executor;
    auto impl = std::make_shared<Impl>(executor, limits);
    auto op = asio::co_spawn(impl->strand, open(impl, std::move(*target), std::move(headers)), asio::use_awaitable);
    auto opened = co_await std::move(op);
    if (!opened) {
        impl->drop_socket();
        auto error = std::move(opened).error();
        if (impl->connect_timed_out) {
            error.text = fmt::format("no answer within {} ms ({})", limits.connect.count(), error.text);
            error.reach = WsError::Reach::Timeout;
        }
        co_return std::unexpected(std::move(error));
    }
    asio::co_spawn(impl->strand, read_loop(impl), asio::detached);
    co_return WebSocket(std::move(impl));
}

asio::awaitable<std::expected<void, WsError>> WebSocket::send_binary(std::span<std::uint8_t const> data)
{
    if (!m_impl)
        co_return std::unexpected(WsError {WsError::Kind::Io, "not connected"});
    auto op = asio::co_spawn(m_impl->strand, write_frame(m_impl, std::string(data.begin(), data.end()), false), asio::use_awaitable);
    co_return co_await std::move(op);
}

asio::awaitable<std::expected<void, WsError>> WebSocket::send_text(std::string text)
{
    if (!m_impl)
        co_return std::unexpected(WsError {WsError::Kind::Io, "not connected"});
    auto op = asio::co_spawn(m_impl->strand, write_frame(m_impl, std::move(text), true), asio::use_awaitable);
    co_return co_await std::move(op);
}

asio::awaitable<WsMessage> WebSocket::recv()
{
    auto impl = m_impl;
    if (!impl || impl->closed_by_us)
        co_return WsMessage {WsMessage::Kind::Ended, {}};
    for (;;) {
        if (auto message = impl->take())
            co_return std::move(*message);
        // Cancellation (the loser of `a || b`) ends this wait and takes nothing from the queue.
        co_await impl->arrived.wait();
        // The wait may have completed just before the cancellation came: the caller has already
        // moved on, so leave the message for the next recv.
        auto const cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none)
            throw boost::system::system_error(asio::error::operation_aborted);
    }
}

asio::awaitable<void> WebSocket::ready()
{
    auto impl = m_impl;
    if (!impl || impl->closed_by_us || impl->has_news())
        co_return;
    // A message pushed after the look above leaves its permit, so this wait cannot miss it.
    co_await impl->arrived.wait();
}

std::optional<WsMessage> WebSocket::try_recv()
{
    if (!m_impl || m_impl->closed_by_us)
        return WsMessage {WsMessage::Kind::Ended, {}};
    return m_impl->take();
}

asio::awaitable<void> WebSocket::close()
{
    auto impl = m_impl;
    if (!impl)
        co_return;
    impl->closed_by_us = true;
    auto start = [](ImplPtr impl) -> asio::awaitable<void> {
        if (impl->closing)
            co_return;
        impl->closing = true;
        impl->room.notify();
        // The handshake holds the connection alive until it ends (bounded by close_limit).
        asio::co_spawn(impl->strand, [impl]() -> asio::awaitable<void> {
            auto [ec] = co_await impl->ws.async_close(websocket::close_code::none, asio::as_tuple(asio::use_awaitable));
            (void)ec;
            impl->drop_socket();
        }, asio::detached);
    };
    auto op = asio::co_spawn(impl->strand, start(impl), asio::use_awaitable);
    co_await std::move(op);
}

}
