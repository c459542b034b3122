/*
 * Turns interleaved float samples into little-endian 16-bit bytes by averaging channels,
 * interpolating to another rate, scaling to integers and splitting those into bytes; a separate
 * function measures loudness. The functions share no state and pass data through the caller's
 * buffers. downmix and resample_linear clear their output first, so it must not be the vector they
 * read from, whereas append_i16 keeps what is already there.
 */
#include "audio/dsp.hpp"

#include <algorithm>
#include <cmath>

namespace sayo::audio {

float rms_level(std::span<float const> samples)
{
    if (samples.empty())
        return 0.0f;
    // Accumulate in double: a long buffer of small float squares loses precision otherwise.
    double sum = 0.0;
    for (float s : samples)
        sum += double(s) * double(s);
    auto rms = float(std::sqrt(sum / double(samples.size())));
    return std::min(rms, 1.0f);
}

void downmix(std::span<float const> interleaved, unsigned device_channels, unsigned target_channels,
    std::vector<float>& out)
{
    out.clear();
    if (target_channels >= device_channels || device_channels <= 1) {
        out.assign(interleaved.begin(), interleaved.end());
        return;
    }
    auto const n = std::size_t(device_channels);
    auto const full = float(device_channels);
    // Rounds up to count an incomplete last frame: 5 samples in 2 channels give 3.
    out.reserve((interleaved.size() + n - 1) / n);
    for (std::size_t i = 0; i < interleaved.size(); i += n) {
        auto const end = std::min(i + n, interleaved.size());
        float sum = 0.0f;
        for (std::size_t k = i; k < end; ++k)
            sum += interleaved[k];
        out.push_back(sum / full);
    }
}

void resample_linear(std::span<float const> in, std::uint32_t from_rate, std::uint32_t to_rate,
    std::vector<float>& out)
{
    out.clear();
    if (from_rate == to_rate || from_rate == 0 || to_rate == 0) {
        out.assign(in.begin(), in.end());
        return;
    }
    double const ratio = double(from_rate) / double(to_rate);
    // From 48000 to 16000 the ratio is 3, so 480 samples become 160.
    auto const out_len = std::size_t(std::floor(double(in.size()) / ratio));
    out.resize(out_len);
    for (std::size_t j = 0; j < out_len; ++j) {
        double const t = double(j) * ratio;
        auto const i = std::size_t(t);
        auto const f = float(t - double(i));
        // The last input sample has no right neighbour and is repeated: doubling the rate of 4
        // samples puts output 7 at position 3.5, which takes in[3].
        if (i + 1 < in.size())
            out[j] = in[i + 1] * f + (1.0f - f) * in[i];
        else
            out[j] = in[std::min(i, in.size() - 1)];
    }
}

std::int16_t to_i16(float sample)
{
    if (std::isnan(sample))
        return 0;
    // Clamping comes before the cast because converting an out-of-range float to an integer is
    // undefined.
    float const scaled = std::clamp(sample * 32767.0f, -32768.0f, 32767.0f);
    return std::int16_t(scaled); // conversion truncates toward zero
}

void append_i16(std::span<float const> in, std::vector<std::int16_t>& out)
{
    for (float s : in)
        out.push_back(to_i16(s));
}

void write_le_bytes(std::span<std::int16_t const> samples, std::span<std::uint8_t> out)
{
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Going through unsigned keeps the bit pattern: -2 becomes 0xfffe and is written as fe,
        // ff.
        auto const u = std::uint16_t(samples[i]);
        out[2 * i] = std::uint8_t(u & 0xff);
        out[2 * i + 1] = std::uint8_t(u >> 8);
    }
}

}
