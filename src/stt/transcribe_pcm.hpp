#pragma once

// A whole recording through a speech provider, outside a live dictation: `sayo transcribe` and
// the retry of a kept recording. The provider is driven as the pipeline drives it: connect, then
// the chunks with the events taken between them, then finalize.

#include "stt/stt_provider.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace sayo::stt {

enum class Pacing : std::uint8_t {
    // Chunks are handed over as fast as the provider takes them (batch providers only buffer).
    AtOnce,
    // One chunk every 20 ms, like the microphone: streaming services expect speech in real time.
    RealTime,
};

// How a provider id wants its audio: streaming services in real time, batch ones at once.
Pacing pacing_for(std::string_view provider_id);

// The transcript (finals joined as the pipeline joins them, not trimmed), or the first error:
// a failed connect, a receive error, an error event of the service (as Config) or a failed
// finalize. `pcm` is 16-bit mono at `config.sample_rate` and must outlive the call.
boost::asio::awaitable<std::expected<std::string, AppError>> transcribe_pcm(
    SttProvider& provider, SttConfig config, std::span<std::uint8_t const> pcm, Pacing pacing);

}
