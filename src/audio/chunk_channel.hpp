#pragma once

// The bounded channel that carries audio chunks from the audio callback to one consumer.
//
// The sending side never waits: a chunk that finds the channel full, or the receiver gone, is
// dropped. Destroying the sender is the end of the stream: the receiver still gets every chunk that
// was queued before, and only then sees the end. The receiving side works both from Boost.Asio
// coroutines (`co_await receiver.async_receive()`) and from a plain thread (`receive()`,
// `receive_for()`, `try_receive()`). There is one consumer: don't receive from two places at once.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sayo::audio {

// One chunk of pipeline audio: signed 16-bit little-endian mono samples at the target rate.
// With the pipeline's configuration (16 kHz, 20 ms) every chunk is exactly 640 bytes.
using Chunk = std::vector<std::uint8_t>;

// Why a receive returned no chunk.
enum class NoChunk : std::uint8_t {
    Empty, // try_receive: nothing queued right now
    TimedOut, // receive_for: nothing arrived in time (nothing was lost)
    Closed, // the sender is gone and every queued chunk has been taken: the end of the stream
};

namespace detail {
struct ChunkChannelState;
}

class ChunkSender;
class ChunkReceiver;

// Ends a channel's stream from another thread than the sender's: chunks offered afterwards are
// refused, and the receiver sees the end once it has taken what was queued before. Copyable.
class ChunkStreamEnd {
public:
    ChunkStreamEnd() = default;
    void end() const;
    // Ends the stream because the source failed (the device went away): the receiver sees the end
    // as usual and `failure()` gives `reason`. A stream that has ended already stays as it ended.
    void fail(std::string reason) const;

private:
    friend class ChunkSender;
    explicit ChunkStreamEnd(std::shared_ptr<detail::ChunkChannelState> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::ChunkChannelState> m_state;
};

// A channel holding at most `capacity` chunks.
std::pair<ChunkSender, ChunkReceiver> make_chunk_channel(std::size_t capacity);

class ChunkSender {
public:
    ChunkSender(ChunkSender&&) noexcept = default;
    ChunkSender& operator=(ChunkSender&& other) noexcept;
    ~ChunkSender(); // ends the stream
    ChunkSender(ChunkSender const&) = delete;
    ChunkSender& operator=(ChunkSender const&) = delete;

    // Offers a chunk without waiting. False means it was refused (channel full or receiver gone)
    // and `chunk` is left as it was, so a caller that may wait can offer it again.
    // Safe to call from a real-time thread: takes only the channel's short internal lock.
    bool try_send(Chunk&& chunk);

    // Ends the stream now (the destructor does the same).
    void close();

    // How many chunks were refused because the channel was full.
    std::size_t refused_for_room() const;

    // A handle that ends this stream from any thread, while this sender still offers chunks.
    ChunkStreamEnd end_handle() const { return ChunkStreamEnd(m_state); }

private:
    friend std::pair<ChunkSender, ChunkReceiver> make_chunk_channel(std::size_t capacity);
    explicit ChunkSender(std::shared_ptr<detail::ChunkChannelState> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::ChunkChannelState> m_state;
};

class ChunkReceiver {
public:
    ChunkReceiver(ChunkReceiver&&) noexcept = default;
    ChunkReceiver& operator=(ChunkReceiver&& other) noexcept;
    ~ChunkReceiver(); // the sender's later chunks are dropped
    ChunkReceiver(ChunkReceiver const&) = delete;
    ChunkReceiver& operator=(ChunkReceiver const&) = delete;

    // Waits (suspending the coroutine, never a thread) for the next chunk; nullopt is the end of
    // the stream. Resumes on the awaiting coroutine's executor. Cancelling the wait (for example
    // as the loser of `a || b`) loses no chunk.
    boost::asio::awaitable<std::optional<Chunk>> async_receive();

    // Waits until a chunk or the end of the stream is there to take, and takes nothing: a
    // consumer that races this wait against others (`a || b`) and then takes with try_receive
    // never loses a chunk to the loser of the race. May also complete with nothing to take.
    boost::asio::awaitable<void> async_wait_ready();

    // Blocks the calling thread for the next chunk; nullopt is the end of the stream.
    std::optional<Chunk> receive();

    // Blocks for at most `timeout`.
    std::expected<Chunk, NoChunk> receive_for(std::chrono::milliseconds timeout);

    // Takes a queued chunk without waiting.
    std::expected<Chunk, NoChunk> try_receive();

    // When the first chunk was queued (the microphone's first whole chunk), if one was.
    std::optional<std::chrono::steady_clock::time_point> first_chunk_queued_at() const;

    // Why the stream ended, when its source failed rather than being stopped; nullopt while it
    // runs and after an ordinary end.
    std::optional<std::string> failure() const;

private:
    friend std::pair<ChunkSender, ChunkReceiver> make_chunk_channel(std::size_t capacity);
    explicit ChunkReceiver(std::shared_ptr<detail::ChunkChannelState> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::ChunkChannelState> m_state;
};

}
