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
    std::atomic<bool> m_claimed {false};
};

}
