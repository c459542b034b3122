#include "audio/chunk_channel.hpp"

#include "core/notify.hpp"

#include <boost/asio/system_executor.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace sayo::audio {

namespace asio = boost::asio;

namespace detail {

// A queue behind one short lock, with two ways to wait for it: a condition variable for plain
// threads and a one-permit signal for coroutines. Not built on Asio's channel: in Boost 1.81 a
// buffered channel whose waiting receiver is cancelled (the loser of `a || b`, as in the STT
// task) refuses every try_send until the next receive starts, which would drop chunks and even
// the end of the stream.
struct ChunkChannelState {
    explicit ChunkChannelState(std::size_t c) : capacity(c) {}

    std::size_t const capacity;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Chunk> queue;
    bool sender_gone {false};
    bool receiver_gone {false};
    // Set when the source failed, together with sender_gone.
    std::optional<std::string> failure;
    // Chunks refused because the queue was full (the receiver did not keep up).
    std::size_t refused_full {0};
    std::optional<std::chrono::steady_clock::time_point> first_queued_at;
    // Raised on every change; a coroutine that finds nothing to take waits for it.
    Notify wake {asio::system_executor {}};

    void notify_all()
    {
        changed.notify_all();
        wake.notify();
    }

    // A queued chunk, the end of the stream, or nothing yet (NoChunk::Empty). Lock held.
    std::expected<Chunk, NoChunk> take_locked()
    {
        if (!queue.empty()) {
            Chunk chunk = std::move(queue.front());
            queue.pop_front();
            return chunk;
        }
        return std::unexpected(sender_gone ? NoChunk::Closed : NoChunk::Empty);
    }
};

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

std::size_t ChunkSender::refused_for_room() const
{
    if (!m_state)
        return 0;
    std::lock_guard lock(m_state->mutex);
    return m_state->refused_full;
}

bool ChunkSender::try_send(Chunk&& chunk)
{
    if (!m_state)
        return false;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->receiver_gone || m_state->sender_gone)
            return false;
        if (m_state->queue.size() >= m_state->capacity) {
            ++m_state->refused_full;
            return false;
        }
        m_state->queue.push_back(std::move(chunk));
        if (!m_state->first_queued_at)
            m_state->first_queued_at = std::chrono::steady_clock::now();
    }
    m_state->notify_all();
    return true;
}

namespace {

void end_stream(detail::ChunkChannelState& state, std::optional<std::string> failure = std::nullopt)
{
    {
        std::lock_guard lock(state.mutex);
        if (state.sender_gone)
            return;
        state.sender_gone = true;
        state.failure = std::move(failure);
    }
    state.notify_all();
}

}

void ChunkSender::close()
{
    if (auto state = std::exchange(m_state, nullptr))
        end_stream(*state);
}

void ChunkStreamEnd::end() const
{
    if (m_state)
        end_stream(*m_state);
}

void ChunkStreamEnd::fail(std::string reason) const
{
    if (m_state)
        end_stream(*m_state, std::move(reason));
}

namespace {

void receiver_leaves(std::shared_ptr<detail::ChunkChannelState> const& state)
{
    if (!state)
        return;
    std::lock_guard lock(state->mutex);
    state->receiver_gone = true;
    state->queue.clear();
}

}

ChunkReceiver& ChunkReceiver::operator=(ChunkReceiver&& other) noexcept
{
    if (this != &other) {
        receiver_leaves(m_state);
        m_state = std::move(other.m_state);
    }
    return *this;
}

ChunkReceiver::~ChunkReceiver()
{
    receiver_leaves(m_state);
}

asio::awaitable<std::optional<Chunk>> ChunkReceiver::async_receive()
{
    if (!m_state)
        co_return std::nullopt;
    while (true) {
        {
            std::lock_guard lock(m_state->mutex);
            auto taken = m_state->take_locked();
            if (taken)
                co_return std::move(*taken);
            if (taken.error() == NoChunk::Closed)
                co_return std::nullopt;
        }
        // A permit left by an earlier change only costs one more look at the queue.
        co_await m_state->wake.wait();
    }
}

asio::awaitable<void> ChunkReceiver::async_wait_ready()
{
    if (!m_state)
        co_return;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->queue.empty() || m_state->sender_gone)
            co_return;
    }
    // A change after the look above leaves its permit, so this wait cannot miss it.
    co_await m_state->wake.wait();
}

std::optional<Chunk> ChunkReceiver::receive()
{
    if (!m_state)
        return std::nullopt;
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait(lock, [&] { return !m_state->queue.empty() || m_state->sender_gone; });
    auto taken = m_state->take_locked();
    if (!taken)
        return std::nullopt;
    return std::move(*taken);
}

std::expected<Chunk, NoChunk> ChunkReceiver::receive_for(std::chrono::milliseconds timeout)
{
    if (!m_state)
        return std::unexpected(NoChunk::Closed);
    std::unique_lock lock(m_state->mutex);
    if (!m_state->changed.wait_for(lock, timeout, [&] { return !m_state->queue.empty() || m_state->sender_gone; }))
        return std::unexpected(NoChunk::TimedOut);
    return m_state->take_locked();
}

std::optional<std::chrono::steady_clock::time_point> ChunkReceiver::first_chunk_queued_at() const
{
    if (!m_state)
        return std::nullopt;
    std::lock_guard lock(m_state->mutex);
    return m_state->first_queued_at;
}

std::optional<std::string> ChunkReceiver::failure() const
{
    if (!m_state)
        return std::nullopt;
    std::lock_guard lock(m_state->mutex);
    return m_state->failure;
}

std::expected<Chunk, NoChunk> ChunkReceiver::try_receive()
{
    if (!m_state)
        return std::unexpected(NoChunk::Closed);
    std::lock_guard lock(m_state->mutex);
    return m_state->take_locked();
}

}
