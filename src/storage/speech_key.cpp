#include "storage/speech_key.hpp"

#include "core/text.hpp"
#include "net/endpoints.hpp"

namespace sayo::storage {

namespace {

std::string_view comparable_url(std::string_view url)
{
    url = text::trim(url);
    while (url.ends_with('/'))
        url.remove_suffix(1);
    return url;
}

}

bool is_vendor_cloud_url(std::string_view base_url)
{
    auto const vendor = net::endpoints::vendor_cloud_base_url();
    return comparable_url(base_url) == comparable_url(vendor);
}

SpeechKeySlot speech_key_slot(std::string_view provider, std::string_view base_url)
{
    if (provider != "custom-whisper")
        return SpeechKeySlot::provider;
    return is_vendor_cloud_url(base_url) ? SpeechKeySlot::vendor_cloud : SpeechKeySlot::own_server;
}

std::string speech_key(AppConfig const& config, std::string const& own_server_key)
{
    switch (speech_key_slot(config.stt_provider, config.stt_custom_base_url)) {
    case SpeechKeySlot::vendor_cloud: return config.stt_custom_api_key;
    case SpeechKeySlot::own_server: return own_server_key;
    case SpeechKeySlot::provider: return config.stt_api_key;
    }
    return config.stt_api_key;
}

}
