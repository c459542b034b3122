#pragma once

#include "net/http_client.hpp"
#include "stt/local_whisper_engine.hpp"
#include "stt/stt_provider.hpp"
#include "stt/whisper_preset.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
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
//   "local-whisper" → LocalWhisperProvider over `local` (none → Config "… no model file …").
// Whisper-compatible providers use `client` (the shared client) when given, else their own.
struct LocalWhisperSetup {
    std::shared_ptr<LocalWhisperEngine> engine;
    std::filesystem::path model;
    // Where the model runs: the Runtime's blocking pool.
    boost::asio::any_io_executor blocking;
};
std::expected<std::unique_ptr<SttProvider>, AppError> create_stt_provider(std::string_view provider_id,
    std::optional<WhisperPreset> custom_preset, std::optional<net::HttpClient> client, std::optional<LocalWhisperSetup> local = std::nullopt);

}
