/*
 * Gathers the chunks of one dictation under a lock and hands out a copy of them on request.
 */
#include "pipeline/dictation_audio.hpp"

#include "core/log.hpp"

namespace sayo::pipeline {

void DictationAudio::append(std::span<std::uint8_t const> chunk)
{
    std::lock_guard lock(m_mutex);
    if (m_full)
        return;
    if (m_samples.size() + chunk.size() > max_bytes) {
        // Stays set, so no later, smaller chunk can follow a gap and the warning is logged once.
        m_full = true;
        log().warn("The recording passed {} MiB; only its beginning would be kept if the dictation failed", max_bytes >> 20);
        return;
    }
    m_samples.insert(m_samples.end(), chunk.begin(), chunk.end());
}

std::vector<std::uint8_t> DictationAudio::samples() const
{
    std::lock_guard lock(m_mutex);
    return m_samples;
}

}
