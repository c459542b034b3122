#pragma once

#include "audio/chunk_channel.hpp"
#include "audio/dsp.hpp"

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace sayo::audio {

// The formats at both ends of the signal path.
struct SignalFormat {
    std::uint32_t device_rate;
    std::uint16_t device_channels;
    std::uint32_t target_rate;
    std::uint16_t target_channels;
    std::uint32_t chunk_samples; // target_rate × chunk duration (ms) ÷ 1000
};

// The state of the audio data callback: turns each device buffer of interleaved 32-bit floats into
// whole chunks of 16-bit samples and keeps the input level.
//
// Only the callback thread calls `process` (the audio library never runs one stream's callback
// twice at once), so the pending buffer needs no lock; the level is an atomic that any thread may
// read. Scratch vectors are reused, so after the first few buffers the only allocation per buffer
// is the chunk handed to the channel.
class SignalPath {
public:
    // At most this many samples wait for a whole chunk; the rest of a buffer beyond it is dropped.
    static constexpr std::size_t max_pending_samples = 12'582'912;

    SignalPath(SignalFormat format, std::atomic<float>& level, ChunkSender sender);

    // One device buffer. Updates the level, converts, and offers each whole chunk to the channel
    // without waiting (a chunk the channel refuses is dropped).
    void process(std::span<float const> interleaved);

    // Ends the chunk stream; samples still pending (less than one chunk) are discarded.
    void close();

    std::size_t pending_samples() const { return m_pending.size(); }
    SignalFormat const& format() const { return m_format; }

private:
    SignalFormat m_format;
    std::atomic<float>& m_level;
    ChunkSender m_sender;
    std::vector<float> m_mono;
    std::vector<float> m_resampled;
    std::vector<std::int16_t> m_pending;
};

}
