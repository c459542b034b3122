#pragma once

#include "llm/llm_provider.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace sayo::llm {

enum class Streaming : std::uint8_t { Off, On };

// The selected text takes part only when it is more than white space.
bool has_selected_text(PolishRequest const& request);

// The JSON body of a chat-completion request: model, the system prompt and the user messages,
// max_tokens, temperature (null when not finite), stream, and for "glm-" models thinking,
// top_p 0.95 and temperature 1.0.
nlohmann::ordered_json chat_completion_body(LlmConfig const& config, PolishRequest const& request, Streaming streaming);

}
