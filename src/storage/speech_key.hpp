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

// True when `base_url` names the vendor cloud's endpoint (the current one, with its environment
// override), however it is spelled: the parsed parts are compared, scheme and host in any case,
// the host with or without a trailing dot, the default port written or not, the path with dot
// and empty segments, trailing slashes or the full "/audio/transcriptions" endpoint; user
// information, query and fragment do not count. An address that does not parse as a URL with a
// host part is compared as trimmed text without trailing slashes. The page's copy of the rule
// (ui/src/config/endpoint.ts) decides the same cases (ui/src/config/vendor-url-cases.json).
bool is_vendor_cloud_url(std::string_view base_url);

SpeechKeySlot speech_key_slot(std::string_view provider, std::string_view base_url);

// The key a speech request with `config` carries: the one decision every caller uses.
std::string speech_key(AppConfig const& config, std::string const& own_server_key);

}
