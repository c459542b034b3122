#pragma once

// A WebSocket client connection (Boost.Beast underneath, kept out of this header).
//
// Only "wss://" URLs: TLS that verifies the peer's certificate and its host name against the
// system trust store (`SSL_CERT_FILE` names another CA bundle; tests point it at their own CA).
//
//     auto socket = co_await net::WebSocket::connect(url, {{"Authorization", "Token " + key}});
//     if (!socket) ... socket.error().text ...
//     co_await socket->send_binary(pcm);
//     auto message = co_await socket->recv();   // safe to abandon: nothing is lost
//     co_await socket->close();
//
// Reading: from the moment the handshake succeeds, one reader coroutine reads every incoming
// message into a queue, and `recv` takes the next one from that queue. So `recv` may be the
// loser of `a || b` (cancelled while it waits) without losing a message or breaking the stream.
// A recv that is woken and cancelled in the same turn leaves its message for the next recv. Run
// the racing coroutine on one thread or a strand: where the branches of `a || b` complete on two
// threads at once, a message taken by a recv whose result `||` then discards would be lost.
//
// Threads: a connection may be used from any executor; its socket work runs on a strand of its
// own. `send_*` and `close` must not overlap with each other (await one before the next).
// Destroying the object (or the last copy of it) drops the connection at once, without the
// closing handshake.

#include "net/http_request.hpp"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sayo::net {

struct WsError {
    enum class Kind : std::uint8_t {
        // The URL or a header field is unusable; nothing went over the network.
        InvalidRequest,
        // Resolving, connecting, TLS, or the server declined the upgrade (its status in the text).
        Connect,
        // Reading or writing an open connection failed.
        Io,
    };
    // Where a Connect failure happened, so that the caller can tell the user what to check.
    enum class Reach : std::uint8_t { Other, HostNotFound, Refused, Tls, Timeout, Declined };
    Kind kind;
    std::string text;
    Reach reach {Reach::Other};
    // The status of a declined upgrade (Declined only).
    std::uint16_t status {0};
};

// What `recv` hands out.
struct WsMessage {
    enum class Kind : std::uint8_t {
        Text,
        Binary,
        // The peer sent a close frame; delivered once, with its code and reason as text
        // ("1011 internal error", "1000", or empty when the frame had no code).
        Closed,
        // Reading failed (the text says why); delivered once.
        Error,
        // The connection is over: nothing more will arrive. Every later recv answers this at once.
        Ended,
    };
    Kind kind;
    // The payload of Text and Binary messages, the error text of Error, the close code and
    // reason of Closed.
    std::string data;
};

// Bounds of one connection, so that a server that never answers cannot hold a caller and one
// that sends too much cannot take unbounded memory.
struct WsLimits {
    // Resolving, connecting, TLS and the upgrade together; past it `connect` fails (Connect).
    std::chrono::milliseconds connect {std::chrono::seconds(10)};
    // One frame going out; past it the send fails (Io) and the connection is dropped.
    std::chrono::milliseconds write {std::chrono::seconds(10)};
    // A larger incoming message ends the connection with an Error message saying so.
    std::size_t max_message_bytes {1 << 20};
    // Messages received but not yet taken: past this the connection stops reading (the server
    // is held back by TCP) until the caller takes some.
    std::size_t max_queued_bytes {4 << 20};
};

class WebSocket {
public:
    // Opens the connection: resolve, TCP connect, TLS handshake for "wss", then the upgrade
    // request to the URL's path and query with `headers` added to the standard handshake fields
    // (Host, Connection, Upgrade, Sec-WebSocket-Version and a fresh Sec-WebSocket-Key).
    static boost::asio::awaitable<std::expected<WebSocket, WsError>> connect(std::string url, HttpHeaders headers, WsLimits limits = {});

    WebSocket(WebSocket&&) noexcept;
    WebSocket& operator=(WebSocket&&) noexcept;
    ~WebSocket();

    // One frame per call.
    boost::asio::awaitable<std::expected<void, WsError>> send_binary(std::span<std::uint8_t const> data);
    boost::asio::awaitable<std::expected<void, WsError>> send_text(std::string text);

    // The next incoming message (see WsMessage). Ping and pong frames are answered by the
    // connection itself and never reach the caller.
    boost::asio::awaitable<WsMessage> recv();

    // Waiting and taking apart, for callers that race the wait against other waits: `ready`
    // completes when `try_recv` has something (it may also complete without) and takes nothing,
    // so abandoning it loses nothing whichever thread completes what. `try_recv` takes the next
    // message without waiting; nullopt when none is queued yet.
    boost::asio::awaitable<void> ready();
    std::optional<WsMessage> try_recv();

    // Sends a close frame without code or reason once the frames sent before it have gone out;
    // the rest of the closing handshake runs in the background (at most 5 s, even when this
    // object is dropped at once), so the caller never waits for the peer. Afterwards `recv`
    // answers Ended.
    boost::asio::awaitable<void> close();

    // The connection's state (websocket.cpp); shared with its reader coroutine.
    struct Impl;

private:
    explicit WebSocket(std::shared_ptr<Impl> impl);

    std::shared_ptr<Impl> m_impl;
};

// The checks `connect` makes before any network activity: an absolute wss:// URL with a host, and header fields without line breaks or NUL. The error text says what is wrong.
std::expected<void, std::string> validate_ws_request(std::string_view url, HttpHeaders const& headers);

}
