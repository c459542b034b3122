#pragma once

// The signal path from what an input device delivers to the pipeline's audio format, as pure
// functions. The audio callback runs them on every buffer, so they write into caller-owned
// vectors: once those have grown to the steady-state buffer size, nothing allocates.

#include <cstdint>
#include <span>
#include <vector>

namespace sayo::audio {

// Root mean square over every sample (all channels interleaved), clamped to at most 1.0.
// An empty buffer gives 0.
float rms_level(std::span<float const> samples);

// Averages each frame of `channels` interleaved samples into one sample when the target has fewer
// channels than the device and the device has more than one; a trailing incomplete frame is summed
// and divided by the full channel count. Otherwise the samples are copied unchanged (no up-mix).
void downmix(std::span<float const> interleaved, unsigned device_channels, unsigned target_channels,
    std::vector<float>& out);

// Linear-interpolation resampling of this buffer alone: no state is carried between buffers.
// Output length is floor(input length / ratio) with ratio = from_rate / to_rate; equal rates copy.
void resample_linear(std::span<float const> in, std::uint32_t from_rate, std::uint32_t to_rate,
    std::vector<float>& out);

// One float sample to 16 bits: ×32767, clamped to −32768 … 32767, truncated toward zero.
// NaN becomes 0.
std::int16_t to_i16(float sample);

// Appends `to_i16` of every sample.
void append_i16(std::span<float const> in, std::vector<std::int16_t>& out);

// The little-endian byte form of 16-bit samples (two bytes each), written into `out`
// (which must hold 2 × samples.size() bytes).
void write_le_bytes(std::span<std::int16_t const> samples, std::span<std::uint8_t> out);

}
