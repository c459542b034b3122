/*
 * Wraps one WebSocket at a time and turns what it delivers into a small set of events. `connect`
 * installs the socket and clears the state of the previous session, and `finish` drops it so that
 * `connect` can be called again. In between, `next` waits for a message, while `ready` followed by
 * `try_next` splits waiting from taking; both paths go through `interpret`. That function also
 * records the end of the connection, after which the socket is no longer read.
 */
#include "stt/streaming_socket.hpp"

#include "core/log.hpp"
#include "core/notify.hpp"
#include "stt/retry_wait.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace sayo::stt {

namespace asio = boost::asio;

namespace {

// The warning in `connect` spells this number out as "/3", so the two change together.
constexpr unsigned max_attempts = 3;
constexpr auto ended_pause = std::chrono::milliseconds(20);

}

asio::awaitable<std::expected<void, AppError>> StreamingSocket::connect(std::string url, net::HttpHeaders headers)
{
    // Checked before the loop because a malformed request would fail the same way on each attempt.
    if (auto valid = net::validate_ws_request(url, headers); !valid)
        co_return std::unexpected(AppError::config(valid.error()));
    // `attempt` counts the failures so far. The first failure makes it 1 and waits 1 s, the second
    // makes it 2 and waits 2 s; the third finds 2 + 1 >= 3 and returns without a pause.
    for (unsigned attempt = 0;;) {
        // Every attempt is a fresh handshake with a fresh Sec-WebSocket-Key.
        auto connecting = net::WebSocket::connect(url, headers, m_limits);
        auto socket = co_await std::move(connecting);
        if (socket) {
            m_socket.emplace(std::move(*socket));
            // A flag left over from an earlier connection would keep the new socket from being
            // read, or hide an unexpected close.
            m_ended = false;
            m_close_expected = false;
            co_return std::expected<void, AppError> {};
        }
        auto const& error = socket.error();
        if (error.kind == net::WsError::Kind::InvalidRequest)
            co_return std::unexpected(AppError::config(error.text));
        if (attempt + 1 >= max_attempts)
            co_return std::unexpected(AppError::network(error.text));
        log().warn("{} connect failed (attempt {}/3): {}", m_service, attempt + 1, error.text);
        ++attempt;
        if (!co_await wait_before_retry(attempt))
            co_return std::unexpected(AppError::network(error.text));
    }
}

asio::awaitable<std::expected<void, AppError>> StreamingSocket::send_audio(std::span<std::uint8_t const> pcm)
{
    if (!m_socket)
        co_return std::expected<void, AppError> {};
    auto sent = co_await m_socket->send_binary(pcm);
    if (!sent)
        co_return std::unexpected(AppError::network(sent.error().text));
    co_return std::expected<void, AppError> {};
}

asio::awaitable<StreamingSocket::Incoming> StreamingSocket::next()
{
    if (!m_socket)
        co_return Incoming {Incoming::Kind::Nothing, {}};
    if (m_ended) {
        asio::steady_timer pause(co_await asio::this_coro::executor, ended_pause);
        co_await pause.async_wait(asio::use_awaitable);
        co_return Incoming {Incoming::Kind::Nothing, {}};
    }
    auto message = co_await m_socket->recv();
    co_return interpret(std::move(message));
}

// Shared by `next` and `try_next`, so both report a message alike. Only Ended sets `m_ended`;
// after Closed or Error the socket is still read until it delivers Ended.
StreamingSocket::Incoming StreamingSocket::interpret(net::WsMessage message)
{
    switch (message.kind) {
    case net::WsMessage::Kind::Text:
        return Incoming {Incoming::Kind::Text, std::move(message.data)};
    case net::WsMessage::Kind::Binary:
        return Incoming {Incoming::Kind::Nothing, {}};
    case net::WsMessage::Kind::Closed: {
        // True once the caller has used `expect_close`, which must therefore happen before the
        // close message is taken.
        if (m_close_expected) {
            log().info("{} WebSocket closed", m_service);
            return Incoming {Incoming::Kind::Nothing, {}};
        }
        // Only the service closes while we still stream (our own close comes with finish, which
        // reads nothing more): the rest of the audio would go nowhere, so it is an error.
        auto text = message.data.empty() ? fmt::format("{} closed the connection", m_service)
                                         : fmt::format("{} closed the connection ({})", m_service, message.data);
        log().error("{}", text);
        return Incoming {Incoming::Kind::Error, std::move(text)};
    }
    case net::WsMessage::Kind::Error:
        log().error("{} WebSocket error: {}", m_service, message.data);
        return Incoming {Incoming::Kind::Error, std::move(message.data)};
    case net::WsMessage::Kind::Ended:
        break;
    }
    m_ended = true;
    return Incoming {Incoming::Kind::Nothing, {}};
}

asio::awaitable<void> StreamingSocket::ready()
{
    if (m_socket && !m_ended) {
        co_await m_socket->ready();
        co_return;
    }
    // Nothing will arrive: wait until the caller gives up on this call.
    Notify never(co_await asio::this_coro::executor);
    co_await never.wait();
}

std::optional<StreamingSocket::Incoming> StreamingSocket::try_next()
{
    if (!m_socket || m_ended)
        return std::nullopt;
    // The caller can tell two cases apart: nullopt means no message was there, while an Incoming
    // of kind Nothing means one was consumed, such as a binary frame, and another may follow.
    auto message = m_socket->try_recv();
    if (!message)
        return std::nullopt;
    return interpret(std::move(*message));
}

asio::awaitable<void> StreamingSocket::finish(std::string closing_message)
{
    if (m_socket) {
        // The order matters: the closing text has to leave before the close frame. Its result is
        // dropped so that a failed send still reaches `close` and the reset.
        auto sending = m_socket->send_text(std::move(closing_message));
        (void)co_await std::move(sending);
        // From here the service has the word: its last results, then the closing handshake.
        log().debug("{} closing message sent", m_service);
        co_await m_socket->close();
        m_socket.reset();
    }
    // Runs without a socket too, so a second `finish` sends nothing and merely logs again.
    m_ended = false;
    m_close_expected = false;
    log().info("{} disconnected", m_service);
}

}
