/*
 * Builds the endpoint, model and form fields that an upload needs, either from a fixed table or
 * from a user's base URL and model. Both ways end in a WhisperPreset whose endpoint is a complete
 * URL, so its user never has to join paths. User input is trimmed and checked here, and problems
 * come back as text for the user.
 */
#include "stt/whisper_preset.hpp"

#include "core/text.hpp"
#include "net/endpoints.hpp"

#include <array>
#include <boost/url/parse.hpp>
#include <strings.h>

namespace sayo::stt {

namespace {

constexpr std::string_view transcriptions_path = "/audio/transcriptions";

struct CatalogueEntry {
    std::string_view id;
    // Kept as a pointer and resolved at lookup, so the table itself holds no host.
    net::endpoints::Origin const* origin;
    std::string_view path;
    std::string_view model;
    bool stream_field; // glm-asr wants "stream" = "false"
};

std::array const catalogue {
    CatalogueEntry {"openai-whisper", &net::endpoints::openai, "/v1/audio/transcriptions", "whisper-1", false},
    CatalogueEntry {"groq-whisper", &net::endpoints::groq, "/openai/v1/audio/transcriptions", "whisper-large-v3-turbo", false},
    CatalogueEntry {"siliconflow", &net::endpoints::siliconflow, "/v1/audio/transcriptions", "FunAudioLLM/SenseVoiceSmall", false},
    CatalogueEntry {"glm-asr", &net::endpoints::zhipu, "/api/paas/v4/audio/transcriptions", "glm-asr-2512", true},
};

// The views need not end in a null byte, so the length is passed along, and it is valid for both
// because the sizes are compared first.
bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Schemes whose URLs cannot do without a host (as browsers and URL libraries treat them).
bool needs_host(std::string_view scheme)
{
    for (std::string_view s : {"http", "https", "ftp", "ws", "wss"})
        if (equals_ignoring_case(scheme, s))
            return true;
    return false;
}

}

std::optional<WhisperPreset> whisper_preset_for(std::string_view provider_id)
{
    for (auto const& entry : catalogue) {
        if (entry.id != provider_id)
            continue;
        WhisperPreset preset {std::string(entry.id), net::endpoints::resolve(*entry.origin) + std::string(entry.path),
            std::string(entry.model), {}, true};
        if (entry.stream_field)
            preset.extra_fields.emplace_back("stream", "false");
        return preset;
    }
    // Also the answer for "custom-whisper", which is not in the table.
    return std::nullopt;
}

std::expected<std::string, std::string> normalize_custom_base_url(std::string_view base_url)
{
    auto text = sayo::text::trim(base_url);
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    if (text.empty())
        return std::unexpected(std::string("Base URL is required for Local / Custom Whisper"));
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed || (needs_host(parsed->scheme()) && parsed->host().empty()))
        return std::unexpected(std::string("Base URL must be a valid URL"));
    if (!equals_ignoring_case(parsed->scheme(), "http") && !equals_ignoring_case(parsed->scheme(), "https"))
        return std::unexpected(std::string("Base URL must start with http:// or https://"));
    if (text.ends_with(transcriptions_path))
        return std::string(text);
    return std::string(text) + std::string(transcriptions_path);
}

std::expected<WhisperPreset, std::string> custom_whisper_preset(std::string_view base_url, std::string_view model)
{
    auto const trimmed_model = sayo::text::trim(model);
    if (trimmed_model.empty())
        return std::unexpected(std::string("Model is required for Local / Custom Whisper"));
    auto endpoint = normalize_custom_base_url(base_url);
    if (!endpoint) {
        // The stored base URL is the vendor default, which SAYO_CLOUD_BASE_URL may replace: say so.
        if (sayo::text::trim(base_url) == net::endpoints::vendor_cloud_base_url())
            return std::unexpected(endpoint.error() + net::endpoints::override_note(net::endpoints::vendor_cloud));
        return std::unexpected(std::move(endpoint).error());
    }
    // A key is required here too, so a provider with this preset refuses to connect while the key
    // is empty.
    return WhisperPreset {"custom-whisper", std::move(*endpoint), std::string(trimmed_model), {}, true};
}

std::string vendor_cloud_endpoint()
{
    return net::endpoints::vendor_cloud_base_url() + std::string(transcriptions_path);
}

}
