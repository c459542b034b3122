/*
 * Tests a provider's key with a single HTTP request and reports the outcome in three forms: yes or
 * no, a detailed error, or the time taken. Each entry point rejects an empty provider or key, lets
 * build_probe choose the request, sends it, and judges the answer with accepted. The probe carries
 * its own reading, because for one endpoint a certain 400 proves the key as well as a 2xx does. No
 * state outlives a call.
 */
#include "stt/connection_probe.hpp"

#include "audio/wav.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "net/endpoints.hpp"
#include "stt/whisper_preset.hpp"

#include <array>
#include <fmt/format.h>

namespace sayo::stt {

namespace asio = boost::asio;

namespace {

// Which answers prove the key. A 2xx does under either value; CloudMissingFile adds one particular
// 400.
enum class Reading : std::uint8_t { Success2xx, CloudMissingFile };

// A probe made from a request alone keeps the strict default, so an endpoint must ask for the
// lenient reading explicitly.
struct Probe {
    net::HttpRequest request;
    Reading reading {Reading::Success2xx};
};

// Only builds the request and sends nothing. Its error side is a text about the provider id or the
// custom preset.
std::expected<Probe, std::string> build_probe(ProbeArgs const& args)
{
    using namespace std::chrono_literals;
    if (args.provider == "deepgram") {
        auto request = net::HttpRequest::get(net::endpoints::resolve(net::endpoints::deepgram_api) + "/v1/projects")
                           .header("Authorization", "Token " + args.api_key)
                           .with_timeout(10s);
        return Probe {std::move(request)};
    }
    if (args.provider == "assemblyai") {
        auto request = net::HttpRequest::get(net::endpoints::resolve(net::endpoints::assemblyai_api) + "/v2/transcript?limit=1")
                           .header("Authorization", args.api_key)
                           .with_timeout(10s);
        return Probe {std::move(request)};
    }

    std::optional<WhisperPreset> preset;
    if (args.provider == "custom-whisper") {
        // An absent URL or model is passed on as an empty string, so custom_whisper_preset alone
        // decides what is acceptable and words the error.
        auto custom = custom_whisper_preset(args.custom_base_url.value_or(""), args.custom_model.value_or(""));
        if (!custom)
            return std::unexpected(std::move(custom).error());
        preset = std::move(*custom);
    } else {
        preset = whisper_preset_for(args.provider);
        if (!preset)
            return std::unexpected(fmt::format("Unknown STT provider: {}", sayo::text::quote_for_message(args.provider)));
    }

    net::MultipartBody form;
    form.text("model", preset->model);
    // The endpoint is compared, not the provider id, so a custom preset that resolves to the same
    // address gets this form too.
    if (preset->endpoint == vendor_cloud_endpoint()) {
        // The cloud answers a form without a file with "missing_file" once the key passed.
        auto request = net::HttpRequest::post(preset->endpoint)
                           .multipart(std::move(form))
                           .header("Authorization", "Bearer " + args.api_key)
                           .with_timeout(15s);
        return Probe {std::move(request), Reading::CloudMissingFile};
    }
    // 3200 zero bytes are 1600 samples of 16 bits, which at 16000 samples per second last 0.1 s.
    std::vector<std::uint8_t> const silence(3200, 0);
    auto wav = audio::encode_wav(silence, 16000);
    form.file("file", std::string(wav.begin(), wav.end()), "test.wav", "audio/wav");
    for (auto const& [name, value] : preset->extra_fields)
        form.text(name, value);
    auto request = net::HttpRequest::post(preset->endpoint).multipart(std::move(form)).with_timeout(15s);
    // The entry points reject an empty key but let one made of blanks through. Such a key sends no
    // Authorization header here, which lets a server that needs no key be probed. Any other key is
    // sent as given, untrimmed.
    if (!sayo::text::trim(args.api_key).empty())
        request.header("Authorization", "Bearer " + args.api_key);
    return Probe {std::move(request)};
}

bool is_missing_file_answer(std::string const& body)
{
    // With exceptions off, text that is not JSON becomes a discarded value, which is not an object
    // and so ends in false. {"error":{"code":"missing_file"}} passes; {"error":"missing_file"}
    // does not, as its error is no object.
    auto document = nlohmann::json::parse(body, nullptr, false);
    if (!document.is_object())
        return false;
    auto error = document.find("error");
    if (error == document.end() || !error->is_object())
        return false;
    auto code = error->find("code");
    return code != error->end() && code->is_string() && *code == "missing_file";
}

// Whether the answer counts as success; reads the body only where the reading needs it.
asio::awaitable<bool> accepted(net::HttpResponse& response, Reading reading)
{
    // Returns before touching the body, which check_stt_connection relies on: it reads the body of
    // a 2xx answer itself.
    if (response.is_success())
        co_return true;
    if (reading != Reading::CloudMissingFile || response.status() != 400)
        co_return false;
    // The answer we look for is a small JSON object: a larger body is not it.
    auto body = co_await response.text(64 * 1024);
    // A body that could not be read counts as a refusal, not as a separate error.
    co_return body && is_missing_file_answer(*body);
}

}

asio::awaitable<std::expected<bool, std::string>> test_stt_connection(net::HttpClient client, ProbeArgs args)
{
    if (args.provider.empty() || args.api_key.empty())
        co_return false;
    auto probe = build_probe(args);
    if (!probe)
        co_return std::unexpected(std::move(probe).error());
    auto sending = client.send(std::move(probe->request));
    auto response = co_await std::move(sending);
    if (!response)
        co_return std::unexpected(response.error().text());
    // Only the request was moved out of the probe, so its reading is still valid. The response
    // lives in this coroutine's frame, which keeps the reference good while accepted is suspended.
    co_return co_await accepted(*response, probe->reading);
}

asio::awaitable<std::expected<void, AppError>> check_stt_connection(net::HttpClient client, ProbeArgs args)
{
    if (args.provider.empty())
        co_return std::unexpected(AppError::config("No provider specified"));
    if (args.api_key.empty())
        co_return std::unexpected(AppError::auth("API key is empty"));
    auto probe = build_probe(args);
    if (!probe)
        co_return std::unexpected(AppError::config(std::move(probe).error()));
    auto sending = client.send(std::move(probe->request));
    auto response = co_await std::move(sending);
    if (!response)
        co_return std::unexpected(net::to_app_error(response.error()));
    if (!response->is_success()) {
        // The status is not 2xx here, so only the missing-file 400 can be accepted. It returns at
        // once because its body has already been parsed as JSON.
        if (co_await accepted(*response, probe->reading))
            co_return std::expected<void, AppError> {};
        auto excerpt = co_await response->excerpt();
        // A service may quote the key in its answer, so the key is taken out before the excerpt
        // becomes part of an error.
        std::array<std::string, 1> const secrets {args.api_key};
        co_return std::unexpected(AppError::api(response->status(), net::without_secrets(std::move(excerpt), secrets)));
    }
    // Every probe's service answers JSON; a page that is not (a captive portal, a proxy's error
    // page, another program on the port) is not the service accepting the key.
    auto body = co_await response->text(64 * 1024);
    // Even after a 2xx head, a body that fails to arrive is reported as a transport error.
    if (!body)
        co_return std::unexpected(net::to_app_error(body.error()));
    // Checks the syntax only and does not throw: [] or 3 passes, an HTML page does not.
    if (!nlohmann::json::accept(*body)) {
        std::array<std::string, 1> const secrets {args.api_key};
        co_return std::unexpected(AppError::malformed(fmt::format("the service answered with something that is not JSON: {}",
            net::body_excerpt_without_secrets(*body, secrets))));
    }
    co_return std::expected<void, AppError> {};
}

asio::awaitable<std::expected<std::uint64_t, std::string>> bench_stt_connection(net::HttpClient client, ProbeArgs args)
{
    if (args.provider.empty())
        co_return std::unexpected(std::string("No provider specified"));
    if (args.api_key.empty())
        co_return std::unexpected(std::string("API key is empty"));
    auto probe = build_probe(args);
    if (!probe)
        co_return std::unexpected(std::move(probe).error());

    // The clock starts after the probe is built, so preset work and WAV encoding are not counted.
    // It is steady, so a change of the system time cannot distort the result.
    auto const started = std::chrono::steady_clock::now();
    auto sending = client.send(std::move(probe->request));
    auto response = co_await std::move(sending);
    if (!response)
        co_return std::unexpected(response.error().text());
    // Taken before accepted runs, since that may wait for a body. The cast below drops fractions:
    // 149.9 ms is reported as 149.
    auto const elapsed = std::chrono::steady_clock::now() - started;
    auto const millis = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());

    // A refusal yields no time, however quickly it came, so a bad key cannot pass for a fast
    // service.
    if (!co_await accepted(*response, probe->reading))
        co_return std::unexpected(fmt::format("HTTP {}", response->status()));
    co_return millis;
}

}
