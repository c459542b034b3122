#pragma once

#include "app_detector/target_app.hpp"
#include "core/app_error.hpp"
#include "net/endpoints.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sayo::llm {

// Settings of one chat-completion call, taken from the configuration by the caller.
struct LlmConfig {
    std::string api_key;
    std::string model {"google/gemini-2.5-flash"};
    // Used exactly as given: "/chat/completions" is appended (a trailing "/" gives "//").
    std::string base_url {net::endpoints::openrouter_base_url()};
    double temperature {0.3};
    std::uint32_t max_tokens {4096};
};

// The material of one polishing call.
struct PolishRequest {
    std::string text; // the raw transcript
    std::vector<std::string> dictionary_words;
    std::string target_lang {"en"};
    std::optional<std::string> selected_text;
    bool translate {false};
    app_detector::AppType app_type {app_detector::AppType::General};
};

// Receives the answer piece by piece, in order, on the calling coroutine's thread. Must be cheap.
using ChunkCallback = std::function<void(std::string_view piece)>;

class LlmProvider {
public:
    virtual ~LlmProvider() = default;

    // The answer as the model wrote it (not trimmed). With a callback the answer is streamed and
    // every piece goes to the callback as it arrives; without one it comes in one response.
    // Dropping (cancelling) the awaiting coroutine stops the request in flight.
    virtual boost::asio::awaitable<std::expected<std::string, AppError>> polish(
        LlmConfig config, PolishRequest request, ChunkCallback on_chunk)
        = 0;

    virtual std::string_view name() const = 0;
};

}
