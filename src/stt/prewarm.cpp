/*
 * Maps the configured speech provider to a URL and opens connections ahead of the first dictation.
 * The provider id alone picks the URL, and without one the whole task ends, the polishing step
 * included.
 */
#include "stt/prewarm.hpp"

#include "core/log.hpp"
#include "net/endpoints.hpp"
#include "stt/whisper_preset.hpp"

namespace sayo::stt {

namespace {

// Applies to each request separately; they run one after the other, so two unresponsive hosts can
// hold the task for about 10 s.
constexpr auto prewarm_timeout = std::chrono::seconds(5);

}

std::optional<std::string> prewarm_url(storage::AppConfig const& config)
{
    auto const& id = config.stt_provider;
    if (id == "deepgram")
        return net::endpoints::resolve(net::endpoints::deepgram_api) + "/v1/listen";
    if (id == "assemblyai")
        return net::endpoints::resolve(net::endpoints::assemblyai_api) + "/v2/transcript";
    if (id == "custom-whisper")
        return config.stt_custom_base_url;
    if (auto preset = whisper_preset_for(id))
        return preset->endpoint;
    return std::nullopt;
}

// Both parameters are taken by value, so the coroutine frame owns them across its suspensions and
// the caller's objects may go away.
boost::asio::awaitable<void> prewarm_connections(storage::AppConfig config, net::HttpClient client)
{
    auto url = prewarm_url(config);
    if (!url) {
        log().debug("Unknown STT provider '{}', skipping pre-warm", config.stt_provider);
        co_return;
    }
    log().debug("Pre-warming HTTP connection to {}", *url);
    auto warming = client.prewarm(*url, prewarm_timeout);
    co_await std::move(warming);
    log().debug("STT connection pre-warm complete");

    if (config.polish_enabled) {
        log().debug("Pre-warming LLM connection to {}", config.llm_base_url);
        auto llm_warming = client.prewarm(config.llm_base_url, prewarm_timeout);
        co_await std::move(llm_warming);
        log().debug("LLM connection pre-warm complete");
    }
}

}
