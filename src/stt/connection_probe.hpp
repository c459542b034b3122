#pragma once

// The key test and the latency benchmark behind the commands `test_stt_connection` and
// `bench_stt_connection`: one small probe request through the given HTTP client, no streaming
// session, no audio. Errors are plain texts for the UI; nothing is logged.
//
// Probes: "deepgram" → GET /v1/projects ("Authorization: Token KEY", 10 s);
// "assemblyai" → GET /v2/transcript?limit=1 ("Authorization: KEY", 10 s);
// the vendor cloud's endpoint → POST of a form with only "model" (always "Bearer KEY", 15 s),
// accepted when 2xx, or 400 with {"error":{"code":"missing_file"}};
// any other Whisper-compatible endpoint → POST of "model", a 0.1 s silent "test.wav" and the
// preset's extra fields ("Bearer KEY" unless the key is blank, 15 s), accepted when 2xx.

#include "core/app_error.hpp"
#include "net/http_client.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace sayo::stt {

struct ProbeArgs {
    std::string api_key;
    std::string provider;
    std::optional<std::string> custom_base_url;
    std::optional<std::string> custom_model;
};

// True when the service accepts the key; false for an empty provider or key (no request) and
// for a refused probe; an error text for a preset problem or a transport failure.
boost::asio::awaitable<std::expected<bool, std::string>> test_stt_connection(net::HttpClient client, ProbeArgs args);

// The key test told as finely as the UI needs to say what to do: nothing when the service accepts
// the key; else the error of the attempt: Config for a preset problem, the transport failure as
// the providers report it (refused, name, TLS, timeout), Api with the status of a refusal (401,
// 429, 503), Malformed for a 2xx answer that is not JSON. An empty provider or key is an Auth
// error, and no request is made.
boost::asio::awaitable<std::expected<void, AppError>> check_stt_connection(net::HttpClient client, ProbeArgs args);

// Whole milliseconds from sending the probe to its response head; errors "No provider
// specified", "API key is empty", preset and transport texts, "HTTP {status}" for a refusal.
boost::asio::awaitable<std::expected<std::uint64_t, std::string>> bench_stt_connection(net::HttpClient client, ProbeArgs args);

}
