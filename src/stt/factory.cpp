/*
 * Maps a provider id to a new provider object and hands it the resources it needs. The ids with a
 * class of their own are tested first; what is left is looked up in the Whisper preset catalogue,
 * where an unknown id becomes an error.
 */
#include "stt/factory.hpp"

#include "stt/assemblyai.hpp"
#include "stt/deepgram.hpp"
#include "stt/local_whisper.hpp"
#include "core/utf8.hpp"
#include "stt/whisper_compat.hpp"

#include <fmt/format.h>

namespace sayo::stt {

std::expected<std::unique_ptr<SttProvider>, AppError> create_stt_provider(
    std::string_view provider_id, std::optional<WhisperPreset> custom_preset, std::optional<net::HttpClient> client, std::optional<LocalWhisperSetup> local)
{
    if (provider_id == local_whisper_id) {
        // The engine pointer is tested here as well, so a setup without an engine gives the same
        // error as one without a model.
        if (!local || !local->engine || local->model.empty())
            return std::unexpected(AppError::config("local-whisper: no model file is chosen (download one in the settings or give --model-file)"));
        return std::make_unique<LocalWhisperProvider>(std::move(local->engine), std::move(local->model), std::move(local->blocking));
    }
    if (provider_id == "deepgram")
        return std::make_unique<DeepgramProvider>();
    if (provider_id == "assemblyai")
        return std::make_unique<AssemblyAiProvider>();
    // Reached by the Whisper-compatible providers alone; the branches above return without using
    // `client`.
    auto http = client ? std::move(*client) : net::HttpClient {};
    if (provider_id == "custom-whisper") {
        if (!custom_preset)
            return std::unexpected(AppError::config("Local / Custom Whisper is missing base URL or model"));
        return std::make_unique<WhisperCompatProvider>(std::move(*custom_preset), std::move(http));
    }
    auto preset = whisper_preset_for(provider_id);
    if (!preset)
        return std::unexpected(AppError::config(fmt::format("Unknown STT provider: {}", sayo::text::quote_for_message(provider_id))));
    return std::make_unique<WhisperCompatProvider>(std::move(*preset), std::move(http));
}

}
