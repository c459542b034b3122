#pragma once

#include "net/http_client.hpp"
#include "storage/app_config.hpp"

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

namespace sayo::stt {

// The URL whose origin the speech provider of `config` will talk to first: the preset endpoint
// of a catalogue id, Deepgram's and AssemblyAI's REST hosts for the streaming providers, the
// stored custom base URL as it stands for "custom-whisper"; nullopt for an unknown id.
std::optional<std::string> prewarm_url(storage::AppConfig const& config);

// The start-up task that leaves warm TLS connections in the shared client's pool: a HEAD (5 s
// limit, outcome ignored) to prewarm_url, then to "llm_base_url" when polishing is on. An
// unknown provider id skips both. Reports nothing but debug log lines. `config` is the current
// configuration (ConfigManager::get).
boost::asio::awaitable<void> prewarm_connections(storage::AppConfig config, net::HttpClient client);

}
