#pragma once

#include "llm/llm_provider.hpp"
#include "net/http_client.hpp"

#include <chrono>
#include <optional>

namespace sayo::llm {

// The client of any OpenAI-compatible chat-completions service (OpenRouter by default).
//
// One call makes at most three requests: a timeout, a failure to connect or a 5xx answer is
// retried after 1 s, then after 2 s; a 4xx answer fails at once. The 15 s limit covers each
// whole exchange, streamed answer included, and once the answer has begun there is no retry.
// A streamed answer that carries only reasoning text yields that text.
class OpenAiProvider final : public LlmProvider {
public:
    static constexpr std::chrono::seconds exchange_timeout {15};

    // Uses the given client (the process's shared one), or a client with default settings.
    explicit OpenAiProvider(std::optional<net::HttpClient> client = std::nullopt);

    boost::asio::awaitable<std::expected<std::string, AppError>> polish(
        LlmConfig config, PolishRequest request, ChunkCallback on_chunk) override;

    std::string_view name() const override { return "OpenAI"; }

private:
    net::HttpClient m_client;
};

}
