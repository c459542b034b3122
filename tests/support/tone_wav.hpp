#pragma once

#include "audio/wav.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace sayo::test {

// A 16 kHz mono 16-bit WAV file holding a steady tone: something for the pipeline to record and
// upload when the words themselves come from a scripted server; `amplitude` 0 is silence. The
// first `silent_ms` of the `milliseconds` are silence (a microphone before the first word).
// (Link sayo_audio.)
inline void write_tone_wav(std::filesystem::path const& path, int milliseconds, double hertz = 300, double amplitude = 6000, int silent_ms = 0)
{
    std::vector<std::uint8_t> samples;
    samples.reserve(static_cast<std::size_t>(32 * milliseconds));
    for (int i = 0; i < 16 * milliseconds; ++i) {
        auto v = i < 16 * silent_ms ? std::int16_t(0) : static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * hertz * i / 16000.0));
        samples.push_back(static_cast<std::uint8_t>(v & 0xff));
        samples.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
    }
    auto wav = audio::encode_wav(samples, 16000);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(wav.data()), static_cast<std::streamsize>(wav.size()));
}

}
