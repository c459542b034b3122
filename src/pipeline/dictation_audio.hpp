#pragma once

#include "app_detector/target_app.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace sayo::pipeline {

// Every sample of one dictation as the STT task took it from the capture, whichever provider
// got it (a streaming one keeps nothing), with what a kept recording needs to say about it.
// Filled by the STT task and read once the dictation has failed; lives as long as the dictation.
class DictationAudio {
public:
    // About 35 minutes of 16 kHz audio; a longer recording keeps its beginning.
    static constexpr std::size_t max_bytes = std::size_t {64} << 20;

    DictationAudio(std::string provider, app_detector::TargetApp target) : m_provider(std::move(provider)), m_target(std::move(target)) {}

    void append(std::span<std::uint8_t const> chunk);
    std::vector<std::uint8_t> samples() const;

    // The largest magnitude of any 16-bit sample appended, the part beyond `max_bytes` included.
    std::int32_t peak() const;
    // The whole recording stayed below the floor a working microphone passes even in a quiet
    // room (a peak under -50 dBFS): it is muted, or the wrong device.
    bool silent() const { return peak() < silence_floor; }
    static constexpr std::int32_t silence_floor = 104; // 32767 * 10^(-50/20)

    // True for the first caller only: the recording is kept once, whichever of a failure and
    // the application's end gets to it first.
    bool claim_keeping() { return !m_claimed.exchange(true); }

    std::string const& provider() const { return m_provider; }
    app_detector::TargetApp const& target() const { return m_target; }

private:
    std::string const m_provider;
    app_detector::TargetApp const m_target;
    mutable std::mutex m_mutex;
    std::vector<std::uint8_t> m_samples;
    bool m_full {false};
    std::int32_t m_peak {0};
    std::atomic<bool> m_claimed {false};
};

}
