#include "net/websocket.hpp"

#include "core/notify.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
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
        return std::unexpected(fmt::format("invalid URL '{}': {}", url, parsed.error().message()));
    auto const& u = *parsed;
    if (u.scheme() != "wss")
        return std::unexpected(fmt::format("unsupported URL scheme '{}' (only wss:// is supported)", std::string_view(u.scheme())));
    if (u.host().empty())
        return std::unexpected(fmt::format("URL '{}' has no host", url));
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
    context.set_verify_mode(ssl::verify_peer);
    return context;
}

struct WebSocket::Impl {
    explicit Impl(asio::any_io_executor const& executor)
        : strand(asio::make_strand(executor))
        , tls(make_client_context(tls_error))
        , ws(asio::any_io_executor(strand), tls)
        , arrived(executor)
    {
    }

    asio::strand<asio::any_io_executor> strand;
    boost::system::error_code tls_error;
    ssl::context tls;
    websocket::stream<ssl::stream<beast::tcp_stream>> ws;

    // Touched on the strand only.
    bool closing {false};
    // Set by close(); lets recv answer Ended without waiting for the reader to notice.
    std::atomic<bool> closed_by_us {false};

    // The reader's output.
    std::mutex mutex;
    std::deque<WsMessage> queue;
    bool reader_done {false};
    Notify arrived;

    void push(WsMessage message)
    {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(message));
        }
        arrived.notify();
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

WsError connect_error(std::string_view step, boost::system::error_code const& ec)
{
    return WsError {WsError::Kind::Connect, fmt::format("{}: {}", step, ec.message())};
}

// Runs on the connection's strand: TCP, TLS, then the upgrade.
asio::awaitable<std::expected<void, WsError>> open(ImplPtr impl, Target target, HttpHeaders headers)
{
    if (impl->tls_error)
        co_return std::unexpected(connect_error("loading the trusted certificates", impl->tls_error));

    tcp::resolver resolver(impl->strand);
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(target.host, target.port, asio::as_tuple(asio::use_awaitable));
    if (resolve_ec)
        co_return std::unexpected(connect_error(fmt::format("resolving {}", target.host), resolve_ec));

    auto& tcp_layer = beast::get_lowest_layer(impl->ws);
    auto [connect_ec, endpoint] = co_await tcp_layer.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    if (connect_ec)
        co_return std::unexpected(connect_error(fmt::format("connecting to {}:{}", target.host, target.port), connect_ec));
    (void)endpoint;

    auto& tls_layer = impl->ws.next_layer();
    if (!is_ip_address(target.host) && !SSL_set_tlsext_host_name(tls_layer.native_handle(), target.host.c_str()))
        co_return std::unexpected(WsError {WsError::Kind::Connect, "setting the TLS server name failed"});
    tls_layer.set_verify_callback(ssl::host_name_verification(target.host));
    auto [tls_ec] = co_await tls_layer.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    if (tls_ec)
        co_return std::unexpected(connect_error("TLS handshake", tls_ec));

    impl->ws.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::request_type& request) {
        for (auto const& [name, value] : headers)
            request.set(name, value);
    }));
    websocket::response_type response;
    auto [upgrade_ec] = co_await impl->ws.async_handshake(response, target.host_field, target.path_and_query, asio::as_tuple(asio::use_awaitable));
    if (upgrade_ec) {
        if (upgrade_ec == websocket::error::upgrade_declined && response.result_int() != 0)
            co_return std::unexpected(WsError {WsError::Kind::Connect,
                fmt::format("HTTP error: {} {}", response.result_int(), std::string_view(response.reason()))});
        co_return std::unexpected(connect_error("WebSocket handshake", upgrade_ec));
    }

    // Bounds only the closing handshake from here on; an open connection may stay quiet.
    impl->ws.set_option(websocket::stream_base::timeout {close_limit, websocket::stream_base::none(), false});
    impl->ws.auto_fragment(false);
    co_return std::expected<void, WsError> {};
}

// The one reader of the connection: every message goes into the queue, so that callers can
// abandon a recv without cancelling a read (which would break the stream).
asio::awaitable<void> read_loop(ImplPtr impl)
{
    for (;;) {
        beast::flat_buffer buffer;
        auto [ec, size] = co_await impl->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        (void)size;
        if (ec) {
            if (ec == websocket::error::closed)
                impl->push({WsMessage::Kind::Closed, {}});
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

asio::awaitable<std::expected<void, WsError>> write_frame(ImplPtr impl, std::string data, bool text)
{
    impl->ws.text(text);
    auto [ec, size] = co_await impl->ws.async_write(asio::buffer(data), asio::as_tuple(asio::use_awaitable));
    (void)size;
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
    });
}

asio::awaitable<std::expected<WebSocket, WsError>> WebSocket::connect(std::string url, HttpHeaders headers)
{
    if (auto valid = validate_ws_request(url, headers); !valid)
        co_return std::unexpected(WsError {WsError::Kind::InvalidRequest, valid.error()});
    auto target = parse_target(url);
    auto executor = co_await asio::this_coro::executor;
    auto impl = std::make_shared<Impl>(executor);
    auto op = asio::co_spawn(impl->strand, open(impl, std::move(*target), std::move(headers)), asio::use_awaitable);
    auto opened = co_await std::move(op);
    if (!opened) {
        impl->drop_socket();
        co_return std::unexpected(std::move(opened).error());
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
        {
            std::lock_guard lock(impl->mutex);
            if (!impl->queue.empty()) {
                auto message = std::move(impl->queue.front());
                impl->queue.pop_front();
                co_return message;
            }
            if (impl->reader_done)
                co_return WsMessage {WsMessage::Kind::Ended, {}};
        }
        // Cancellation (the loser of `a || b`) ends this wait and takes nothing from the queue.
        co_await impl->arrived.wait();
        // The wait may have completed just before the cancellation came: the caller has already
        // moved on, so leave the message for the next recv.
        auto const cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none)
            throw boost::system::system_error(asio::error::operation_aborted);
    }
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
