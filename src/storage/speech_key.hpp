#pragma once

#include "storage/app_config.hpp"

#include <string>
#include <string_view>

namespace sayo::storage {

// Beside "app_config": the key of the user's own Whisper-compatible server. "stt_custom_api_key"
// is the vendor cloud's key alone, so neither key can reach the other's server.
inline constexpr char const* own_server_key_name = "own_server_api_key";
// Beside "app_config": true while it is open whether "stt_custom_api_key" holds a key typed for
// the own server by a version that kept one key for both (the secret store holding it could not
// be read yet). Whatever the record names later, the first load that can read it decides.
inline constexpr char const* own_server_key_pending_name = "own_server_key_pending";

// Whose key a speech request carries.
enum class SpeechKeySlot {
    // "stt_custom_api_key": "custom-whisper" on the vendor's own endpoint.
    vendor_cloud,
    // The own server's key: "custom-whisper" on any other endpoint.
    own_server,
    // "stt_api_key": every other provider.
    provider,
};

// True when `base_url` is the vendor cloud's base URL (the current one, with its environment
// override), both trimmed and without trailing slashes.
bool is_vendor_cloud_url(std::string_view base_url);

SpeechKeySlot speech_key_slot(std::string_view provider, std::string_view base_url);

// The key a speech request with `config` carries: the one decision every caller uses.
std::string speech_key(AppConfig const& config, std::string const& own_server_key);

}
