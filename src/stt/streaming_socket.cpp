/*
 * Keeps one WebSocket to a speech service through its life: a connection with retries, audio going
 * out, messages coming in, then a closing exchange that collects the last results. While
 * streaming, messages are read through `next` or `try_next`, and both hand them to `interpret`,
 * which turns socket messages into text, an error or nothing. `finish` sends the closing message
 * and then reads the socket itself through `drain`, so the same close that is an error in
 * mid-stream is an ordinary end there. The end flag, the close-expected flag and the time of the
 * last audio belong to one connection and are reset by both `connect` and `finish`.
 */
#include "stt/streaming_socket.hpp"

#include "core/log.hpp"
#include "core/notify.hpp"
#include "stt/retry_wait.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>

namespace sayo::stt {

namespace asio = boost::asio;

namespace {

// Counts the first try too. The retry log line in `connect` spells the 3 out, so the two change
// together.
constexpr unsigned max_attempts = 3;
constexpr auto ended_pause = std::chrono::milliseconds(20);

}

namespace {

// A connection that could not be opened, as the user is told it: where it failed.
AppError connect_failure(net::WsError const& error, std::chrono::milliseconds limit)
{
    using Reach = net::WsError::Reach;
    // Only the first three cases carry a reach. A timeout reports the limit instead of the
    // socket's text, and a declined handshake keeps the server's status.
    switch (error.reach) {
    case Reach::HostNotFound: return AppError::network(error.text, AppError::Reach::HostNotFound);
    case Reach::Refused: return AppError::network(error.text, AppError::Reach::Refused);
    case Reach::Tls: return AppError::network(error.text, AppError::Reach::Tls);
    case Reach::Timeout: return AppError::timeout(limit);
    case Reach::Declined: return AppError::api(error.status, error.text);
    case Reach::Other: break;
    }
    return AppError::network(error.text);
}

}

asio::awaitable<std::expected<void, AppError>> StreamingSocket::connect(std::string url, net::HttpHeaders headers)
{
    // Checked before the loop, so a malformed URL or header is a configuration error at once and
    // costs no attempt or pause.
    if (auto valid = net::validate_ws_request(url, headers); !valid)
        co_return std::unexpected(AppError::config(valid.error()));
    // `attempt` holds the failures so far. Three failing handshakes run as: fail, 1 s pause, fail,
    // 2 s pause, fail, return.
    for (unsigned attempt = 0;;) {
        // Every attempt is a fresh handshake with a fresh Sec-WebSocket-Key.
        auto connecting = net::WebSocket::connect(url, headers, m_limits);
        auto socket = co_await std::move(connecting);
        if (socket) {
            m_socket.emplace(std::move(*socket));
            // A flag left from an earlier connection would make `next` idle on this one or let a
            // sudden close pass as expected.
            m_ended = false;
            m_close_expected = false;
            m_last_audio.reset();
            co_return std::expected<void, AppError> {};
        }
        auto const& error = socket.error();
        // Not retried: the next attempt would send the same URL and headers.
        if (error.kind == net::WsError::Kind::InvalidRequest)
            co_return std::unexpected(AppError::config(error.text));
        if (attempt + 1 >= max_attempts)
            co_return std::unexpected(connect_failure(error, m_limits.connect));
        log().warn("{} connect failed (attempt {}/3): {}", m_service, attempt + 1, error.text);
        ++attempt;
        // A cancelled pause ends the retries with the last failure's text.
        if (!co_await wait_before_retry(attempt))
            co_return std::unexpected(AppError::network(error.text));
    }
}

asio::awaitable<std::expected<void, AppError>> StreamingSocket::send_audio(std::span<std::uint8_t const> pcm)
{
    // Without a connection the audio is dropped and success is reported, so a caller need not
    // check first.
    if (!m_socket)
        co_return std::expected<void, AppError> {};
    auto sent = co_await m_socket->send_binary(pcm);
    if (!sent)
        co_return std::unexpected(AppError::network(sent.error().text));
    // Set only after a successful send, because `drain` measures its deadline from this moment.
    m_last_audio = std::chrono::steady_clock::now();
    co_return std::expected<void, AppError> {};
}

asio::awaitable<StreamingSocket::Incoming> StreamingSocket::next()
{
    if (!m_socket)
        co_return Incoming {Incoming::Kind::Nothing, {}};
    // An ended socket has nothing more to give; the short pause keeps a caller that loops on
    // `next` from spinning.
    if (m_ended) {
        asio::steady_timer pause(co_await asio::this_coro::executor, ended_pause);
        co_await pause.async_wait(asio::use_awaitable);
        co_return Incoming {Incoming::Kind::Nothing, {}};
    }
    auto message = co_await m_socket->recv();
    co_return interpret(std::move(message));
}

StreamingSocket::Incoming StreamingSocket::interpret(net::WsMessage message)
{
    switch (message.kind) {
    case net::WsMessage::Kind::Text:
        return Incoming {Incoming::Kind::Text, std::move(message.data)};
    case net::WsMessage::Kind::Binary:
        return Incoming {Incoming::Kind::Nothing, {}};
    case net::WsMessage::Kind::Closed: {
        if (m_close_expected) {
            log().info("{} WebSocket closed", m_service);
            return Incoming {Incoming::Kind::Nothing, {}};
        }
        // Here the service closes while we still stream (after the closing message `finish`
        // reads for itself): the rest of the audio would go nowhere, so it is an error.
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
    // Reached only by Ended. From here `next` just pauses, `try_next` returns nullopt and `ready`
    // no longer completes by itself.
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
    // Nobody else holds this Notify, so only cancellation ends the wait. A caller must race it
    // against something else.
    co_await never.wait();
}

// nullopt means no message was queued; an Incoming of kind Nothing means one was taken and held
// nothing of use.
std::optional<StreamingSocket::Incoming> StreamingSocket::try_next()
{
    if (!m_socket || m_ended)
        return std::nullopt;
    auto message = m_socket->try_recv();
    if (!message)
        return std::nullopt;
    return interpret(std::move(*message));
}

asio::awaitable<std::optional<std::string>> StreamingSocket::finish(std::string closing_message, LateReader read)
{
    std::optional<std::string> finals;
    if (m_socket) {
        auto sending = m_socket->send_text(std::move(closing_message));
        auto sent = co_await std::move(sending);
        if (sent) {
            log().debug("{} closing message sent", m_service);
            // From here the service has the word: its last results, then the end of the session,
            // which its close may be.
            m_close_expected = true;
            auto draining = drain(read);
            finals = co_await std::move(draining);
        } else {
            // With no closing message delivered there is no answer to wait for: draining is
            // skipped, but the socket is still closed and released below.
            log().warn("{} closing message not sent: {}", m_service, sent.error().text);
        }
        co_await m_socket->close();
        m_socket.reset();
    }
    m_ended = false;
    m_close_expected = false;
    m_last_audio.reset();
    log().info("{} disconnected", m_service);
    co_return finals;
}

asio::awaitable<std::optional<std::string>> StreamingSocket::drain(LateReader const& read)
{
    using namespace asio::experimental::awaitable_operators;
    using Clock = std::chrono::steady_clock;
    auto const now = Clock::now();
    // The later of two moments. If the drain limit were 5 s and the allowance 1 s, audio sent 4.5
    // s ago would leave 1 s, not 0.5 s.
    auto const deadline = std::max(m_last_audio.value_or(now) + drain_limit, now + answer_allowance);
    asio::steady_timer limit(co_await asio::this_coro::executor, deadline);
    std::string finals;
    std::size_t results = 0;
    // nullopt tells "no final result came" apart from a text. Finals "a" and "b" give "a b ", with
    // the trailing space.
    auto const gathered = [&] { return results > 0 ? std::optional(finals) : std::nullopt; };
    for (;;) {
        // Checked on every turn, so that a service that keeps talking cannot hold us either.
        if (Clock::now() >= deadline) {
            log().warn("{} did not end the session within {} ms of the last audio; closing", m_service, drain_limit.count());
            co_return gathered();
        }
        // Queued messages are taken before any waiting; a wait ended by the timer leads back to
        // the deadline check.
        auto message = m_socket->try_recv();
        if (!message) {
            // Both branches only wait: the message stays queued for try_recv whichever wins.
            (void)co_await (m_socket->ready() || limit.async_wait(asio::use_awaitable));
            continue;
        }
        switch (message->kind) {
        case net::WsMessage::Kind::Text: {
            auto late = read(message->data);
            if (!late.event) {
                // Its text may quote the transcript: the size is enough to see that it happened.
                log().warn("{} sent an unreadable message ({} bytes) after the closing message", m_service, message->data.size());
                break;
            }
            // A readable message may carry no event and still be marked as the last one, so
            // `late.last` is tested separately below.
            if (auto const& event = *late.event) {
                switch (event->kind) {
                case SttEvent::Kind::Final:
                    finals += event->text;
                    finals += ' ';
                    ++results;
                    break;
                case SttEvent::Kind::Partial: break;
                // Joins the `late.last` exit below, so both signs of the end share one log line
                // and return.
                case SttEvent::Kind::SessionEnded: late.last = true; break;
                case SttEvent::Kind::Error:
                    log().error("{} error after the closing message: {}", m_service, event->text);
                    // Finals that arrived before the error are still returned.
                    co_return gathered();
                }
            }
            if (late.last) {
                log().debug("{} ended the session ({} result{} after the closing message)", m_service, results, results == 1 ? "" : "s");
                co_return gathered();
            }
            break;
        }
        case net::WsMessage::Kind::Binary: break;
        case net::WsMessage::Kind::Closed:
            log().info("{} WebSocket closed", m_service);
            co_return gathered();
        case net::WsMessage::Kind::Error:
            log().warn("{} WebSocket error after the closing message: {}", m_service, message->data);
            co_return gathered();
        case net::WsMessage::Kind::Ended: co_return gathered();
        }
    }
}

}
