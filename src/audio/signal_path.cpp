/*
 * Takes device audio to the chunk channel in one pass: level, downmix, resampling where the rates
 * differ, conversion to 16-bit samples, then cutting into chunks of fixed size. Samples short of a
 * chunk stay pending and lead the next one, so chunk edges need not match buffer edges. Closing
 * discards that remainder and closes the sender.
 */
#include "audio/signal_path.hpp"

#include "core/log.hpp"

#include <algorithm>

namespace sayo::audio {

SignalPath::SignalPath(SignalFormat format, std::atomic<float>& level, ChunkSender sender)
    : m_format(format)
    , m_level(level)
    , m_sender(std::move(sender))
{
    m_pending.reserve(std::size_t(format.chunk_samples) * 4);
}

void SignalPath::process(std::span<float const> interleaved)
{
    m_level.store(rms_level(interleaved), std::memory_order_relaxed);

    downmix(interleaved, m_format.device_channels, m_format.target_channels, m_mono);
    std::span<float const> samples = m_mono;
    if (m_format.device_rate != m_format.target_rate) {
        resample_linear(m_mono, m_format.device_rate, m_format.target_rate, m_resampled);
        samples = m_resampled;
    }

    // The inner min keeps the unsigned subtraction from wrapping; a full pending buffer gives room
    // 0.
    auto const room = max_pending_samples - std::min(max_pending_samples, m_pending.size());
    append_i16(samples.first(std::min(room, samples.size())), m_pending);

    std::size_t const n = m_format.chunk_samples;
    // With n = 0 the loop below would never end.
    if (n == 0)
        return;
    std::size_t taken = 0;
    // With n = 1600 and 3500 samples pending, two 3200-byte chunks go out and 300 samples stay.
    while (m_pending.size() - taken >= n) {
        Chunk chunk(2 * n);
        write_le_bytes(std::span(m_pending).subspan(taken, n), chunk);
        m_sender.try_send(std::move(chunk));
        taken += n;
    }
    // One erase per buffer instead of one per chunk.
    if (taken)
        m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(taken));
}

void SignalPath::close()
{
    // A full channel means nothing took the audio for seconds (a speech service slow to connect):
    // what it refused is missing from the dictation.
    if (auto const refused = m_sender.refused_for_room(); refused > 0 && m_format.target_rate > 0)
        log().warn("{} ms of audio were dropped: nothing took them from the full chunk channel",
            refused * m_format.chunk_samples * 1000 / m_format.target_rate);
    m_pending.clear();
    m_sender.close();
}

}
