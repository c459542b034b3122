/*
 * Transcribes one WAV file from the command line and prints the trimmed text on standard output.
 * The arguments are parsed and the audio is read before the application is initialised, so a bad
 * command line or file fails without starting it. Command-line values then override the stored
 * configuration for this run, a provider is built from the result, and a coroutine on the runtime
 * does the transcription while the calling thread waits. Errors go to standard error with exit
 * code 1, which keeps standard output usable in a pipe.
 */
#include "app/headless_app.hpp"
#include "audio/wav.hpp"
#include "cli/options.hpp"
#include "cli/subcommands.hpp"
#include "core/log.hpp"
#include "core/path_text.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"
#include "storage/config_manager.hpp"
#include "storage/speech_key.hpp"
#include "stt/factory.hpp"
#include "stt/local_whisper.hpp"
#include "stt/transcribe_pcm.hpp"

#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace sayo::cli {

namespace {

constexpr char const* usage = "usage: sayo transcribe FILE.wav [--provider ID] [--key KEY] [--language CODE] [--base-url URL] [--model NAME] [--model-file PATH]\n";

struct TranscribeArgs {
    std::string file;
    std::optional<std::string> provider;
    std::optional<std::string> key;
    std::optional<std::string> language;
    std::optional<std::string> base_url;
    std::optional<std::string> model;
    std::optional<std::string> model_file;
};

std::expected<TranscribeArgs, std::string> parse_args(Args args)
{
    static constexpr Option accepted[] {{"--provider"}, {"--key"}, {"--language"}, {"--base-url"}, {"--model"}, {"--model-file"}};
    auto parsed = parse_options(args, accepted, 1);
    if (!parsed)
        return std::unexpected(parsed.error());
    // positional[0] is read below, so an empty list has to be turned away first.
    if (parsed->positional.empty())
        return std::unexpected(std::string("FILE.wav is missing"));
    // The values are matched to the fields by position, and the six options share one type, so a
    // swapped pair would still compile. Keep this order in step with TranscribeArgs.
    return TranscribeArgs {parsed->positional[0], parsed->value("--provider"), parsed->value("--key"), parsed->value("--language"),
        parsed->value("--base-url"), parsed->value("--model"), parsed->value("--model-file")};
}

}

int transcribe(Args args)
{
    auto parsed = parse_args(args);
    if (!parsed) {
        std::cerr << parsed.error() << '\n' << usage;
        return 1;
    }
    auto pcm = audio::read_pipeline_wav(path_from_utf8(parsed->file));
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
    // Tested against the provider in effect, not against --provider: with custom-whisper stored,
    // --model works without naming a provider. An override that the chosen provider has no use for
    // is refused instead of being dropped silently.
    if (!custom && (parsed->base_url || parsed->model)) {
        std::cerr << "--base-url and --model apply to custom-whisper only\n";
        return 1;
    }
    bool const local = provider_id == stt::local_whisper_id;
    if (!local && parsed->model_file) {
        std::cerr << "--model-file applies to local-whisper only\n";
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
    // These overrides exist only in the local copy, which serves to choose the key and is not
    // written back to the store.
    effective.stt_provider = provider_id;
    effective.stt_custom_base_url = parsed->base_url.value_or(stored.stt_custom_base_url);
    // An explicit --key wins over any stored key. The language "multi" becomes an empty optional,
    // while a code such as "en" is passed on unchanged.
    stt::SttConfig config {
        .api_key = parsed->key ? *parsed->key : storage::speech_key(effective, state.config->own_server_key()),
        .language = language == "multi" ? std::nullopt : std::optional(language),
        .sample_rate = 16000,
        .smart_format = true,
    };

    auto runtime = state.runtime;
    std::optional<stt::LocalWhisperSetup> local_setup;
    if (local) {
        // A file given on the command line must exist; the provider says what else is wrong with it.
        auto model = path_from_utf8(parsed->model_file.value_or(state.config->local_whisper().model));
        if (parsed->model_file && !std::filesystem::is_regular_file(model)) {
            std::cerr << "--model-file " << utf8_of(model) << ": no such file\n";
            return 1;
        }
        local_setup = stt::LocalWhisperSetup {std::make_shared<stt::LocalWhisperEngine>(), std::move(model), runtime->blocking_pool().get_executor()};
    }
    auto provider = stt::create_stt_provider(provider_id, std::move(preset), state.http ? std::optional(*state.http) : std::nullopt, std::move(local_setup));
    if (!provider) {
        std::cerr << provider.error().display() << '\n';
        return 1;
    }
    // Streaming providers get one chunk per 20 ms, so their results arrive while "speaking".
    auto const pacing = stt::pacing_for(provider_id);

    // Blocks until the coroutine has finished, which also keeps the provider it refers to alive
    // for the whole run. An exception thrown inside the coroutine would come out of get().
    auto result = asio::co_spawn(runtime->executor(), stt::transcribe_pcm(**provider, std::move(config), *pcm, pacing), asio::use_future).get();
    // The provider goes before the runtime because a local one was given the executor of the
    // runtime's blocking pool. Both are wound down before the result is looked at, so success and
    // failure share this path.
    provider->reset();
    runtime->shutdown();
    if (!result) {
        std::cerr << result.error().display() << '\n';
        return 1;
    }
    // Silence or blank text prints nothing, not even an empty line, and still counts as success.
    auto const text = sayo::text::trim(*result);
    if (!text.empty())
        std::cout << text << '\n';
    return 0;
}

}
