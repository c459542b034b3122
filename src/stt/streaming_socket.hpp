#pragma once

// The WebSocket session mechanics the streaming providers share: connecting with three
// attempts (waits of 1 s and 2 s), one binary frame per audio slice, no keep-alive, reading
// that turns socket trouble (a close by the service included) into events, and a closing sequence that never fails and does not
// wait for late results. The providers add their URL, headers, messages and log texts.

#include "core/app_error.hpp"
#include "net/websocket.hpp"

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace sayo::stt {

class StreamingSocket {
public:
    // `service` names the service in log lines: "{service} connect failed (attempt n/3): …",
    // "{service} WebSocket error: …", "{service} WebSocket closed", "{service} disconnected".
    // `limits` bound each connection attempt, each audio frame and what the service may send
    // (tests pass short ones).
    explicit StreamingSocket(std::string service, net::WsLimits limits = {}) : m_service(std::move(service)), m_limits(limits) {}

    bool connected() const { return m_socket.has_value(); }

    // Config when the request cannot be built (nothing is sent), Network with the last error
    // text after three failed attempts.
    boost::asio::awaitable<std::expected<void, AppError>> connect(std::string url, net::HttpHeaders headers);

    // Not connected: succeeds without sending. A failed send: Network with the socket's text.
    boost::asio::awaitable<std::expected<void, AppError>> send_audio(std::span<std::uint8_t const> pcm);

    struct Incoming {
        enum class Kind : std::uint8_t {
            Nothing, // no event for the caller (not connected, ended, binary, an expected close)
            Text,    // a text message to interpret (`data`)
            Error,   // the socket failed or the service closed it unannounced; `data` is the
                     // error text with any close code and reason (already logged)
        };
        Kind kind;
        std::string data;
    };
    // The next message. Not connected: Nothing at once. Once the connection has ended: Nothing
    // after a pause of one audio chunk (20 ms), so a caller that keeps asking does not spin.
    boost::asio::awaitable<Incoming> next();

    // Completes when try_next has something (possibly spuriously) and takes nothing; never
    // completes while not connected or once the connection has ended, since nothing more comes.
    boost::asio::awaitable<void> ready();
    // The next message without waiting, as `next` would give it; nullopt when none is there.
    std::optional<Incoming> try_next();

    // The service said the session is over: the close frame that follows is its normal end,
    // not an error.
    void expect_close() { m_close_expected = true; }

    // Sends `closing_message` as a text frame and a close frame (failures ignored), drops the
    // connection and logs "{service} disconnected", connected or not.
    boost::asio::awaitable<void> finish(std::string closing_message);

private:
    Incoming interpret(net::WsMessage message);

    std::string m_service;
    net::WsLimits m_limits;
    std::optional<net::WebSocket> m_socket;
    bool m_ended {false};
    bool m_close_expected {false};
};

}
