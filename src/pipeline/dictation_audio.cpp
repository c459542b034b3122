/*
 * Gathers the audio of one dictation under a mutex: the stored bytes stop at a limit, while the
 * peak follows every chunk. Readers get copies made under the same lock.
 */
#include "pipeline/dictation_audio.hpp"

#include "core/log.hpp"

#include <algorithm>
#include <cstdlib>

namespace sayo::pipeline {

void DictationAudio::append(std::span<std::uint8_t const> chunk)
{
    std::lock_guard lock(m_mutex);
    // Little-endian 16-bit mono, as the capture gives it.
    for (std::size_t i = 0; i + 1 < chunk.size(); i += 2) {
        auto const sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(chunk[i] | (chunk[i + 1] << 8)));
        // Widened to 32 bits before abs: bytes 00 80 are -32768, whose magnitude 32768 does not
        // fit 16 bits.
        m_peak = std::max(m_peak, std::abs(static_cast<std::int32_t>(sample)));
    }
    if (m_full)
        return;
    // A chunk that would cross the limit is dropped whole, and m_full refuses later ones, so the
    // kept beginning has no gaps.
    if (m_samples.size() + chunk.size() > max_bytes) {
        m_full = true;
        log().warn("The recording passed {} MiB; only its beginning would be kept if the dictation failed", max_bytes >> 20);
        return;
    }
    m_samples.insert(m_samples.end(), chunk.begin(), chunk.end());
}

std::int32_t DictationAudio::peak() const
{
    std::lock_guard lock(m_mutex);
    return m_peak;
}

std::vector<std::uint8_t> DictationAudio::samples() const
{
    std::lock_guard lock(m_mutex);
    return m_samples;
}

}
