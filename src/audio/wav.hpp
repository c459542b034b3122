#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sayo::audio {

// Wraps 16-bit little-endian mono sample bytes in a canonical 44-byte WAV (RIFF/PCM) header.
// The sample bytes are copied unchanged; the result is allocated once (data length + 44 bytes).
std::vector<std::uint8_t> encode_wav(std::span<std::uint8_t const> sample_bytes, std::uint32_t sample_rate);

}
