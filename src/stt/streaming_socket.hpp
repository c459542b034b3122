#pragma once

// The WebSocket session mechanics the streaming providers share: connecting with three
// attempts (waits of 1 s and 2 s), one binary frame per audio slice, no keep-alive, reading
// that turns socket trouble (a close by the service included) into events, and a closing
// sequence that never fails and takes the results the service still sends after the closing
// message, within a bound. The providers add their URL, headers, messages and log texts.

#include "core/app_error.hpp"
#include "net/websocket.hpp"
#include "stt/stt_provider.hpp"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sayo::stt {

class StreamingSocket {
public:
    // `service` names the service in log lines: "{service} connect failed (attempt n/3): …",
    // "{service} WebSocket error: …", "{service} WebSocket closed", "{service} disconnected".
    // `limits` bound each connection attempt, each audio frame and what the service may send
    // (tests pass short ones).
    explicit StreamingSocket(std::string service, net::WsLimits limits = {}) : m_service(std::move(service)), m_limits(limits) {}

    // How long after the last audio the service may take to send its last results and end the
    // session once it has the closing message. The services settle the rest of the audio in
    // a few hundred milliseconds; one that never ends the session costs this much.
    static constexpr std::chrono::milliseconds drain_limit {3000};
    // The least time the service gets to answer the closing message, however long ago the last
    // audio went out (a microphone that stalled): without audio it hears no pause that would
    // settle the last phrase, so that phrase comes only in its answer. Within drain_limit, so
    // finish_limit still holds.
    static constexpr std::chrono::milliseconds answer_allowance {1000};
    // The longest `finish` takes: the closing message's send, then the wait for the last results.
    std::chrono::milliseconds finish_limit() const { return m_limits.write + drain_limit; }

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

    // One text message that came after the closing message, as the provider reads it: its event
    // (or why it could not be read), and whether it is the service's last word on the session.
    struct LateMessage {
        std::expected<std::optional<SttEvent>, AppError> event;
        bool last {false};
    };
    using LateReader = std::function<LateMessage(std::string_view)>;

    // Sends `closing_message` as a text frame, then reads what the service still sends (the
    // results of the audio it had not settled) through `read` until the service ends the session
    // (a message `read` calls the last one, an error event, its close or a broken connection)
    // or `drain_limit` after the last audio has passed (at least `answer_allowance` after the
    // closing message went out); then a close frame, and the connection
    // is dropped. Failures are logged, never returned. Logs "{service} disconnected", connected
    // or not. Returns the final results among those messages, in order, each text followed by a
    // blank as the pipeline appends finals; nullopt when there were none.
    boost::asio::awaitable<std::optional<std::string>> finish(std::string closing_message, LateReader read);

private:
    Incoming interpret(net::WsMessage message);
    boost::asio::awaitable<std::optional<std::string>> drain(LateReader const& read);

    std::string m_service;
    net::WsLimits m_limits;
    std::optional<net::WebSocket> m_socket;
    bool m_ended {false};
    bool m_close_expected {false};
    // When the last audio went out: the wait for the last results is counted from here.
    std::optional<std::chrono::steady_clock::time_point> m_last_audio;
};

}
