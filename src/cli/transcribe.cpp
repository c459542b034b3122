#include "app/headless_app.hpp"
#include "audio/wav.hpp"
#include "cli/options.hpp"
#include "cli/subcommands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"
#include "storage/config_manager.hpp"
#include "storage/speech_key.hpp"
#include "stt/factory.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

namespace sayo::cli {

namespace {

constexpr char const* usage = "usage: sayo transcribe FILE.wav [--provider ID] [--key KEY] [--language CODE] [--base-url URL] [--model NAME]\n";
constexpr std::size_t chunk_bytes = 640;

struct TranscribeArgs {
    std::string file;
    std::optional<std::string> provider;
    std::optional<std::string> key;
    std::optional<std::string> language;
    std::optional<std::string> base_url;
    std::optional<std::string> model;
};

std::expected<TranscribeArgs, std::string> parse_args(Args args)
{
    static constexpr Option accepted[] {{"--provider"}, {"--key"}, {"--language"}, {"--base-url"}, {"--model"}};
    auto parsed = parse_options(args, accepted, 1);
    if (!parsed)
        return std::unexpected(parsed.error());
    if (parsed->positional.empty())
        return std::unexpected(std::string("FILE.wav is missing"));
    return TranscribeArgs {parsed->positional[0], parsed->value("--provider"), parsed->value("--key"), parsed->value("--language"),
        parsed->value("--base-url"), parsed->value("--model")};
}

enum class Pacing : std::uint8_t {
    // Chunks are handed over as fast as the provider takes them (batch providers only buffer).
    AtOnce,
    // One chunk every 20 ms, like the microphone, so streaming results arrive while "speaking".
    RealTime,
};

asio::awaitable<void> wait_until(std::chrono::steady_clock::time_point due)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, due);
    co_await timer.async_wait(asio::use_awaitable);
}

// Drives the provider the way the dictation pipeline does: connect; then, while chunks remain,
// the first of {next chunk, next event}; finalize once the chunks end.
asio::awaitable<std::expected<std::string, AppError>> drive(
    stt::SttProvider& provider, stt::SttConfig config, std::vector<std::uint8_t> const& pcm, Pacing pacing)
{
    using namespace asio::experimental::awaitable_operators;
    auto connecting = provider.connect(std::move(config));
    if (auto connected = co_await std::move(connecting); !connected)
        co_return std::unexpected(connected.error());

    std::string transcript;
    auto const start = std::chrono::steady_clock::now();
    auto const chunk_time = std::chrono::milliseconds(20);
    std::int64_t index = 0;
    bool send_failed = false;
    // Takes every event that is there now; an error or an error event ends the run.
    auto drain = [&]() -> std::optional<AppError> {
        while (auto event = provider.try_recv()) {
            if (!*event) {
                log().error("STT receive error: {}", event->error().display());
                return event->error();
            }
            if (!**event)
                continue;
            switch ((**event)->kind) {
            case stt::SttEvent::Kind::Partial: log().debug("STT partial: {}", (**event)->text); break;
            case stt::SttEvent::Kind::Final:
                transcript += (**event)->text;
                transcript += ' ';
                log().debug("STT final: {}", transcript);
                break;
            case stt::SttEvent::Kind::SessionEnded: break;
            case stt::SttEvent::Kind::Error:
                log().error("STT error: {}", (**event)->text);
                return AppError::config((**event)->text);
            }
        }
        return std::nullopt;
    };
    for (std::size_t offset = 0; offset < pcm.size();) {
        // Race wake-ups only: a cancelled read would lose its message (or the connection), so
        // events are taken afterwards without waiting.
        if (pacing == Pacing::RealTime) {
            auto const due = start + chunk_time * index;
            while (std::chrono::steady_clock::now() < due) {
                co_await (wait_until(due) || provider.event_ready());
                if (auto failed = drain())
                    co_return std::unexpected(*failed);
            }
        }
        if (auto failed = drain())
            co_return std::unexpected(*failed);
        auto const size = std::min(chunk_bytes, pcm.size() - offset);
        // Said once: past the buffer limit every later chunk is refused too, and the provider
        // tells at the end how much was sent and how much left out.
        if (auto sent = co_await provider.send_audio(std::span(pcm).subspan(offset, size)); !sent && !std::exchange(send_failed, true))
            log().warn("STT send failed: {}", sent.error().display());
        offset += size;
        ++index;
    }

    if (auto failed = drain())
        co_return std::unexpected(*failed);
    auto finalized = co_await provider.finalize();
    if (!finalized)
        co_return std::unexpected(finalized.error());
    if (*finalized)
        transcript += **finalized;
    co_return transcript;
}

}

int transcribe(Args args)
{
    auto parsed = parse_args(args);
    if (!parsed) {
        std::cerr << parsed.error() << '\n' << usage;
        return 1;
    }
    auto pcm = audio::read_pipeline_wav(parsed->file);
    if (!pcm) {
        std::cerr << pcm.error() << '\n';
        return 1;
    }

    app::HeadlessApp app;
    if (!app::init_or_report(app, app::DatabaseUse::Optional))
        return 1;
    auto const& state = app.state();
    auto const stored = state.config->get();
    auto const provider_id = parsed->provider.value_or(stored.stt_provider);
    bool const custom = provider_id == "custom-whisper";
    if (!custom && (parsed->base_url || parsed->model)) {
        std::cerr << "--base-url and --model apply to custom-whisper only\n";
        return 1;
    }

    std::optional<stt::WhisperPreset> preset;
    if (custom) {
        auto made = stt::custom_whisper_preset(parsed->base_url.value_or(stored.stt_custom_base_url),
            parsed->model.value_or(stored.stt_custom_model));
        if (!made) {
            std::cerr << made.error() << '\n';
            return 1;
        }
        preset = std::move(*made);
    }
    auto const language = parsed->language.value_or(stored.stt_language);
    // The key goes with the endpoint actually asked: a --base-url of the user's own server gets
    // the own server's key, never the vendor's.
    auto effective = stored;
    effective.stt_provider = provider_id;
    effective.stt_custom_base_url = parsed->base_url.value_or(stored.stt_custom_base_url);
    stt::SttConfig config {
        .api_key = parsed->key ? *parsed->key : storage::speech_key(effective, state.config->own_server_key()),
        .language = language == "multi" ? std::nullopt : std::optional(language),
        .sample_rate = 16000,
        .smart_format = true,
    };

    auto provider = stt::create_stt_provider(provider_id, std::move(preset), state.http ? std::optional(*state.http) : std::nullopt);
    if (!provider) {
        std::cerr << provider.error().display() << '\n';
        return 1;
    }
    auto const pacing = provider_id == "deepgram" || provider_id == "assemblyai" ? Pacing::RealTime : Pacing::AtOnce;

    auto runtime = state.runtime;
    auto result = asio::co_spawn(runtime->executor(), drive(**provider, std::move(config), *pcm, pacing), asio::use_future).get();
    provider->reset();
    runtime->shutdown();
    if (!result) {
        std::cerr << result.error().display() << '\n';
        return 1;
    }
    auto const text = sayo::text::trim(*result);
    if (!text.empty())
        std::cout << text << '\n';
    return 0;
}

}
