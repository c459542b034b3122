#pragma once

#include "net/http_client.hpp"
#include "stt/stt_provider.hpp"
#include "stt/whisper_preset.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace sayo::stt {

// A provider, not yet connected, for a provider id (exact, case-sensitive):
//   "deepgram" → DeepgramProvider; "assemblyai" → AssemblyAiProvider;
//   "custom-whisper" → WhisperCompatProvider over `custom_preset`
//       (none → Config "Local / Custom Whisper is missing base URL or model");
//   a catalogue id → WhisperCompatProvider over whisper_preset_for(id)
//       (unknown → Config "Unknown STT provider: {id}").
// Whisper-compatible providers use `client` (the shared client) when given, else their own.
std::expected<std::unique_ptr<SttProvider>, AppError> create_stt_provider(
    std::string_view provider_id, std::optional<WhisperPreset> custom_preset, std::optional<net::HttpClient> client);

}
