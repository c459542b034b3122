#include "audio/chunk_channel.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>

namespace sayo::audio {

namespace asio = boost::asio;
using boost::system::error_code;

namespace detail {

// Asio's channel discards everything still buffered when it is closed, but the receiver must get
// the chunks queued before the end. So the end of the stream is a message of its own (a
// `channel_closed` error code) queued behind the chunks, and the channel has one slot more than
// the chunk capacity, kept free for it by counting the queued chunks ourselves. Closing the
// channel is left for the receiver's side: it means "nobody listens any more".
//
// The channel's executor is the system executor: completions run on the awaiting coroutine's own
// executor (or inline for the blocking receive), so the channel needs no io_context of its own.
struct ChunkChannelState {
    explicit ChunkChannelState(std::size_t capacity)
        : channel(asio::system_executor {}, capacity + 1)
        , capacity(capacity)
    {
    }

    asio::experimental::concurrent_channel<void(error_code, Chunk)> channel;
    std::size_t const capacity;
    std::atomic<std::size_t> queued {0};
    // Set once the receiver has taken the end-of-stream message.
    std::atomic<bool> ended {false};

    // What a completed receive means to the consumer.
    std::optional<Chunk> take(error_code ec, Chunk chunk)
    {
        if (ec) {
            if (ec == asio::experimental::error::channel_closed)
                ended = true;
            return std::nullopt;
        }
        queued.fetch_sub(1, std::memory_order_relaxed);
        return std::optional<Chunk>(std::move(chunk));
    }
};

}

namespace {

bool is_end(error_code ec)
{
    return ec == asio::experimental::error::channel_closed;
}

using Received = std::pair<error_code, Chunk>;

// A receive for a plain thread: the completion (run on the system executor) fills a promise.
std::future<Received> receive_future(detail::ChunkChannelState& state)
{
    std::promise<Received> promise;
    auto future = promise.get_future();
    state.channel.async_receive([promise = std::move(promise)](error_code ec, Chunk chunk) mutable {
        promise.set_value({ec, std::move(chunk)});
    });
    return future;
}

}

std::pair<ChunkSender, ChunkReceiver> make_chunk_channel(std::size_t capacity)
{
    auto state = std::make_shared<detail::ChunkChannelState>(capacity);
    return {ChunkSender(state), ChunkReceiver(state)};
}

ChunkSender& ChunkSender::operator=(ChunkSender&& other) noexcept
{
    if (this != &other) {
        close();
        m_state = std::move(other.m_state);
    }
    return *this;
}

ChunkSender::~ChunkSender()
{
    close();
}

bool ChunkSender::try_send(Chunk&& chunk)
{
    if (!m_state)
        return false;
    // One producer: the count can only fall between this check and the send, never rise.
    if (m_state->queued.load(std::memory_order_relaxed) >= m_state->capacity)
        return false;
    m_state->queued.fetch_add(1, std::memory_order_relaxed);
    if (m_state->channel.try_send(error_code {}, std::move(chunk)))
        return true;
    m_state->queued.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

void ChunkSender::close()
{
    if (auto state = std::exchange(m_state, nullptr))
        state->channel.try_send(asio::experimental::error::channel_closed, Chunk {});
}

ChunkReceiver& ChunkReceiver::operator=(ChunkReceiver&& other) noexcept
{
    if (this != &other) {
        if (m_state)
            m_state->channel.close();
        m_state = std::move(other.m_state);
    }
    return *this;
}

ChunkReceiver::~ChunkReceiver()
{
    if (m_state)
        m_state->channel.close();
}

asio::awaitable<std::optional<Chunk>> ChunkReceiver::async_receive()
{
    if (!m_state || m_state->ended)
        co_return std::nullopt;
    auto [ec, chunk] = co_await m_state->channel.async_receive(asio::as_tuple(asio::use_awaitable));
    co_return m_state->take(ec, std::move(chunk));
}

std::optional<Chunk> ChunkReceiver::receive()
{
    if (!m_state || m_state->ended)
        return std::nullopt;
    auto [ec, chunk] = receive_future(*m_state).get();
    return m_state->take(ec, std::move(chunk));
}

std::expected<Chunk, NoChunk> ChunkReceiver::receive_for(std::chrono::milliseconds timeout)
{
    if (!m_state || m_state->ended)
        return std::unexpected(NoChunk::Closed);
    auto future = receive_future(*m_state);
    bool const timed_out = future.wait_for(timeout) != std::future_status::ready;
    if (timed_out) {
        // Withdraws the pending receive. If a chunk won the race it is already in the future, so
        // nothing is lost either way.
        m_state->channel.cancel();
    }
    auto [ec, chunk] = future.get();
    if (ec && !is_end(ec) && timed_out)
        return std::unexpected(NoChunk::TimedOut);
    if (auto taken = m_state->take(ec, std::move(chunk)))
        return std::move(*taken);
    return std::unexpected(NoChunk::Closed);
}

std::expected<Chunk, NoChunk> ChunkReceiver::try_receive()
{
    if (!m_state || m_state->ended)
        return std::unexpected(NoChunk::Closed);
    std::optional<std::optional<Chunk>> got;
    bool const ready = m_state->channel.try_receive([&](error_code ec, Chunk chunk) { got = m_state->take(ec, std::move(chunk)); });
    if (!ready)
        return std::unexpected(NoChunk::Empty);
    if (*got)
        return std::move(**got);
    return std::unexpected(NoChunk::Closed);
}

}
