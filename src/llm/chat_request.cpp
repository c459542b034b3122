/*
 * Turns a polish request and its settings into the JSON body of a chat completion. Whether the
 * selected text counts is decided once and steers both the system prompt and the extra user
 * message, so the two agree. The ordered JSON type keeps the members in the order they are
 * inserted.
 */
#include "llm/chat_request.hpp"

#include "core/text.hpp"
#include "llm/prompt.hpp"

#include <cmath>

namespace sayo::llm {

namespace {

std::string wrap(std::string_view tag, std::string_view text)
{
    std::string out;
    // The 7 counts the fixed characters: "<", ">\n", "\n</" and ">" are 1 + 2 + 3 + 1.
    out.reserve(text.size() + 2 * tag.size() + 7);
    out.append("<").append(tag).append(">\n").append(text).append("\n</").append(tag).append(">");
    return out;
}

// Zhipu's GLM models want thinking switched on explicitly and their own sampling settings.
bool is_glm(std::string_view model)
{
    return model.starts_with("glm-");
}

}

bool has_selected_text(PolishRequest const& request)
{
    return request.selected_text && !text::trim(*request.selected_text).empty();
}

nlohmann::ordered_json chat_completion_body(LlmConfig const& config, PolishRequest const& request, Streaming streaming)
{
    bool const selected = has_selected_text(request);
    auto system_prompt = build_system_prompt(request.app_type, request.dictionary_words,
        request.translate ? Translation::On : Translation::Off, request.target_lang,
        selected ? SelectedTextMode::On : SelectedTextMode::Off);

    auto messages = nlohmann::ordered_json::array();
    messages.push_back({{"role", "system"}, {"content", std::move(system_prompt)}});
    // The selection goes before the transcription and is sent untrimmed; trimming serves only the
    // emptiness test.
    if (selected)
        messages.push_back({{"role", "user"}, {"content", wrap("selected_text", *request.selected_text)}});
    messages.push_back({{"role", "user"}, {"content", wrap("transcription", request.text)}});

    bool const glm = is_glm(config.model);
    double const temperature = glm ? 1.0 : config.temperature;

    nlohmann::ordered_json body;
    body["model"] = config.model;
    body["messages"] = std::move(messages);
    body["max_tokens"] = config.max_tokens;
    // JSON has no notation for NaN or infinity, hence the explicit null.
    body["temperature"] = std::isfinite(temperature) ? nlohmann::ordered_json(temperature) : nlohmann::ordered_json();
    body["stream"] = streaming == Streaming::On;
    if (glm) {
        body["thinking"] = {{"type", "enabled"}};
        body["top_p"] = 0.95;
    }
    return body;
}

}
