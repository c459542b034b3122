#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <span>
#include <vector>

namespace sayo::audio {

// Wraps 16-bit little-endian mono sample bytes in a canonical 44-byte WAV (RIFF/PCM) header.
// The sample bytes are copied unchanged; the result is allocated once (data length + 44 bytes).
std::vector<std::uint8_t> encode_wav(std::span<std::uint8_t const> sample_bytes, std::uint32_t sample_rate);

// The sample bytes of a 16 kHz mono 16-bit PCM WAV file (the pipeline's own format): RIFF chunks
// are walked and others skipped; a truncated data chunk keeps what is there. The error names the
// file and what is wrong with it ("cannot open …", "… must be 16 kHz mono 16-bit PCM", …).
std::expected<std::vector<std::uint8_t>, std::string> read_pipeline_wav(std::filesystem::path const& path);

}
