#pragma once

// Where the outside services live. Each origin (scheme://host[:port]) has a public default and an
// environment variable that replaces it, so tests and self-hosters can point Sayo at their own
// servers; callers append the services' fixed paths. Values are read from the environment on
// every call; a trailing "/" in an override is dropped.

#include <span>
#include <string>
#include <string_view>

namespace sayo::net::endpoints {

struct Origin {
    std::string_view env_var;
    std::string_view default_value;
};

// SAYO_CLOUD_BASE_URL — the vendor's cloud transcription service, base URL including "/v1".
inline constexpr Origin vendor_cloud {"SAYO_CLOUD_BASE_URL", "https://api.nolvik.com/v1"};
inline constexpr Origin openai {"SAYO_OPENAI_ORIGIN", "https://api.openai.com"};
inline constexpr Origin groq {"SAYO_GROQ_ORIGIN", "https://api.groq.com"};
inline constexpr Origin siliconflow {"SAYO_SILICONFLOW_ORIGIN", "https://api.siliconflow.cn"};
inline constexpr Origin zhipu {"SAYO_ZHIPU_ORIGIN", "https://open.bigmodel.cn"};
inline constexpr Origin deepgram_ws {"SAYO_DEEPGRAM_WS_ORIGIN", "wss://api.deepgram.com"};
inline constexpr Origin deepgram_api {"SAYO_DEEPGRAM_API_ORIGIN", "https://api.deepgram.com"};
inline constexpr Origin assemblyai_ws {"SAYO_ASSEMBLYAI_WS_ORIGIN", "wss://streaming.assemblyai.com"};
inline constexpr Origin assemblyai_api {"SAYO_ASSEMBLYAI_API_ORIGIN", "https://api.assemblyai.com"};
// SAYO_OPENROUTER_BASE_URL — OpenRouter's API base including "/api/v1"; the default "llm_base_url".
inline constexpr Origin openrouter {"SAYO_OPENROUTER_BASE_URL", "https://openrouter.ai/api/v1"};

// Every origin above, for documentation and diagnostics.
std::span<Origin const> all();

// The override from the environment when set and not empty, else the default.
std::string resolve(Origin const& origin);

// When the origin comes from its environment variable: a note for error messages naming the
// variable and its (cut) value, e.g. " (SAYO_CLOUD_BASE_URL='…')"; empty otherwise. A user who
// set the variable long ago would not otherwise know where a bad URL came from.
std::string override_note(Origin const& origin);

// The same note for the origin `url` was built from (the first overridden origin it starts with);
// empty when it came from no override.
std::string override_note_for_url(std::string_view url);

inline std::string vendor_cloud_base_url() { return resolve(vendor_cloud); }
inline std::string openrouter_base_url() { return resolve(openrouter); }

}
