#pragma once

// The catalogue of Whisper-compatible endpoints and the rules for a user-given one.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sayo::stt {

// One Whisper-compatible transcription endpoint.
struct WhisperPreset {
    // The catalogue id; also the provider's name and the prefix of its log lines.
    std::string provider_id;
    // Full URL of the transcription endpoint.
    std::string endpoint;
    // Sent as the "model" form field.
    std::string model;
    // Further text fields appended to the upload form, in this order.
    std::vector<std::pair<std::string, std::string>> extra_fields;
    bool requires_key {true};

    bool operator==(WhisperPreset const&) const = default;
};

// "openai-whisper", "groq-whisper", "siliconflow", "glm-asr" (exact, case-sensitive ids), with
// their hosts from net::endpoints (environment overrides included). Not "custom-whisper": that
// one comes from custom_whisper_preset.
std::optional<WhisperPreset> whisper_preset_for(std::string_view provider_id);

// The "custom-whisper" preset for a user's base URL and model. Errors (checked in this order):
// "Model is required for Local / Custom Whisper", then those of normalize_custom_base_url.
std::expected<WhisperPreset, std::string> custom_whisper_preset(std::string_view base_url, std::string_view model);

// The transcription endpoint for a user's base URL: trimmed, trailing "/" stripped, and
// "/audio/transcriptions" appended unless it already ends with it. Errors:
// "Base URL is required for Local / Custom Whisper", "Base URL must be a valid URL",
// "Base URL must start with http:// or https://".
std::expected<std::string, std::string> normalize_custom_base_url(std::string_view base_url);

// The vendor cloud's transcription endpoint: its default base URL + "/audio/transcriptions".
std::string vendor_cloud_endpoint();

}
