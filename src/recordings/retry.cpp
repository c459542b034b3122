/*
 * Turns a kept recording back into text and replaces it with a history row. The coroutine claims
 * and loads the recording, takes one snapshot of the settings, transcribes the samples, polishes
 * the transcript and only then appends the row and removes the recording. File, settings,
 * dictionary and history work goes to the blocking pool, while the coroutine frame owns the data
 * those jobs refer to. Errors up to an empty transcript end the retry, whereas a failed polish
 * falls back to the raw text and a failed save is reported through the result's flag.
 */
#include "recordings/retry.hpp"

#include "app_detector/target_app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "llm/openai_provider.hpp"
#include "net/http_client.hpp"
#include "recordings/kept_store.hpp"
#include "storage/config_manager.hpp"
#include "storage/dictionary_store.hpp"
#include "storage/history_store.hpp"
#include "storage/speech_key.hpp"
#include "stt/factory.hpp"
#include "stt/transcribe_pcm.hpp"

#include <fmt/format.h>
#include <optional>
#include <utility>

namespace sayo::recordings {

namespace {

using Failure = std::unexpected<std::string>;

// Reverse lookup of app_type_name: each candidate is turned into its name and compared exactly, so
// the strings stay defined in one place. A type added to the enum must also join this list, or its
// records come back as General.
app_detector::AppType app_type_named(std::string_view name)
{
    for (auto type : {app_detector::AppType::Email, app_detector::AppType::Chat, app_detector::AppType::Code, app_detector::AppType::Document})
        if (app_detector::app_type_name(type) == name)
            return type;
    // Also the answer for an empty or unknown name, so an odd record never stops a retry.
    return app_detector::AppType::General;
}

// What the retry reads before it goes to the network: the claim, the record and its audio.
struct Loaded {
    // The lock lasts as long as this object, which the retry keeps in its frame until it ends,
    // past the removal of the recording.
    KeptStore::Claim claim;
    KeptRecording record;
    std::vector<std::uint8_t> samples;
};

std::expected<Loaded, std::string> load(KeptStore const& store, std::string const& id)
{
    // Claim before reading: the record and samples are then read under the lock, and a second
    // retry is turned away before it costs a transcription.
    auto claim = store.claim(id);
    if (!claim)
        return Failure(claim.error());
    auto record = store.find(id);
    // A missing recording keeps its own message; other errors get the id put in front.
    if (!record)
        return Failure(record.error().starts_with("No kept recording") ? record.error() : fmt::format("The recording {} cannot be read: {}", id, record.error()));
    auto samples = store.samples(id);
    if (!samples)
        return Failure(fmt::format("The recording {} cannot be read: {}", id, samples.error()));
    return Loaded {std::move(*claim), std::move(*record), std::move(*samples)};
}

// The speech service of the current settings, built as a dictation builds it.
struct SpeechService {
    std::unique_ptr<stt::SttProvider> provider;
    stt::SttConfig config;
};

std::expected<SpeechService, std::string> speech_service(
    storage::AppConfig const& config, std::string const& own_server_key, std::shared_ptr<net::HttpClient> const& http)
{
    bool const custom = config.stt_provider == "custom-whisper";
    auto const key = storage::speech_key(config, own_server_key);
    // Trimming is for the check only: a key of blanks counts as missing, while a usable one is
    // passed on as stored.
    if (text::trim(key).empty())
        return Failure(std::string("The speech service has no API key: set it in the settings"));
    // Stays empty for every provider except "custom-whisper", whose base URL and model come from
    // the settings.
    std::optional<stt::WhisperPreset> preset;
    if (custom) {
        auto built = stt::custom_whisper_preset(config.stt_custom_base_url, config.stt_custom_model);
        if (!built)
            return Failure(built.error());
        preset = std::move(*built);
    }
    auto created = stt::create_stt_provider(config.stt_provider, preset, http ? std::optional<net::HttpClient>(*http) : std::nullopt);
    if (!created)
        return Failure(fmt::format("STT configuration failed: {}", created.error().display()));
    // "multi" becomes no language at all, while for example "en" is passed on as it is. The rate
    // of 16000 has to match the kept WAV's samples.
    stt::SttConfig stt_config {key, config.stt_language == "multi" ? std::nullopt : std::optional<std::string>(config.stt_language), 16000, true};
    return SpeechService {std::move(*created), std::move(stt_config)};
}

// The polished text, or the raw transcript when polishing is off or fails (as a dictation
// would have delivered it).
asio::awaitable<std::string> polish_as_configured(AppHandle& app, storage::AppConfig const& config, std::string const& raw, KeptRecording const& record)
{
    // The parameters are references, so the caller must keep them alive until this coroutine has
    // been awaited.
    if (!config.polish_enabled || config.llm_api_key.empty())
        co_return raw;
    auto const& state = app.state();
    // Stays empty when there is no dictionary or it fails to load; polishing then goes ahead
    // without the words.
    std::vector<std::string> words;
    if (state.dictionary) {
        auto loading = run_blocking(state.runtime->blocking_pool(), [d = state.dictionary] { return d->words(); });
        if (auto loaded = co_await std::move(loading))
            words = std::move(*loaded);
    }
    llm::OpenAiProvider client(state.http ? std::optional<net::HttpClient>(*state.http) : std::nullopt);
    llm::LlmConfig llm_config {config.llm_api_key, config.llm_model, config.llm_base_url, 0.3, 4096};
    llm::PolishRequest request {raw, std::move(words), config.target_lang, std::nullopt, config.translate_enabled, app_type_named(record.app_type)};
    // The callback discards the text it is handed; only the final result is used.
    auto polishing = client.polish(std::move(llm_config), std::move(request), [](std::string_view) {});
    auto polished = co_await std::move(polishing);
    if (!polished) {
        log().error("LLM polish of kept recording {} failed: {}, keeping the raw text", record.id, polished.error().display());
        co_return raw;
    }
    // A successful answer of only whitespace, such as " \n", would otherwise replace a good
    // transcript with nothing.
    if (text::trim(*polished).empty()) {
        log().error("LLM polish of kept recording {} answered without any text, keeping the raw text", record.id);
        co_return raw;
    }
    co_return *polished;
}

}

asio::awaitable<std::expected<RetryResult, std::string>> retry_kept_recording(AppHandle& app, std::string id)
{
    auto const& state = app.state();
    // Only these three are required here; a null http, dictionary or history is handled where it
    // is used.
    if (!state.runtime || !state.stores || !state.config)
        co_return Failure(std::string("retry_kept_recording needs the runtime, the settings store and the configuration, which this process does not run"));
    auto& pool = state.runtime->blocking_pool();
    KeptStore store(state.stores->data_dir());

    auto loading = run_blocking(pool, [&store, id] { return load(store, id); });
    auto loaded = co_await std::move(loading);
    if (!loaded)
        co_return Failure(loaded.error());
    auto const& record = loaded->record;

    // The settings as they are now: a key fixed since the failure is what makes the retry work.
    auto reading = run_blocking(pool, [manager = state.config] { return std::pair {manager->get(), manager->own_server_key()}; });
    // One copy serves both transcription and polishing, so settings saved during the waits cannot
    // mix into this retry.
    auto const [config, own_server_key] = co_await std::move(reading);
    auto service = speech_service(config, own_server_key, state.http);
    if (!service)
        co_return Failure(service.error());
    log().info("Transcribing the kept recording {} again ({} ms) with {}", record.id, record.duration_ms, config.stt_provider);
    auto transcribing = stt::transcribe_pcm(*service->provider, service->config, loaded->samples, stt::pacing_for(config.stt_provider));
    auto transcript = co_await std::move(transcribing);
    service->provider.reset();
    if (!transcript) {
        log().error("Kept recording {} failed again: {}", record.id, transcript.error().display());
        co_return Failure(fmt::format("Transcription failed: {}", transcript.error().display()));
    }
    std::string const raw(text::trim(*transcript));
    // Ends before the history step, so silence adds no row and the recording is not removed.
    if (raw.empty())
        co_return Failure(std::string("No speech was recognised in the recording"));

    auto polishing = polish_as_configured(app, config, raw, record);
    RetryResult result;
    result.text = co_await std::move(polishing);

    // Capturing by reference works because this coroutine stays suspended, with its locals alive,
    // until the job has finished.
    auto saving = run_blocking(pool, [&state, &record, &raw, &result, &store]() -> bool {
        if (!state.history) {
            log().error("Failed to save history: no history store in this process; the kept recording {} stays", record.id);
            return false;
        }
        // The row carries the time of the retry, not the record's created_at; the app and duration
        // come from the record.
        storage::NewHistoryRow row {storage::local_timestamp_now(), record.app_name, record.app_type, raw, result.text, std::nullopt,
            static_cast<std::int64_t>(record.duration_ms), std::nullopt};
        if (auto saved = state.history->append(row); !saved) {
            log().error("Failed to save history: {}; the kept recording {} stays", saved.error(), record.id);
            return false;
        }
        // Transcribed and in the history: the recording has done its work.
        if (auto removed = store.remove(record.id); !removed)
            log().warn("{}", removed.error());
        // True speaks for the row alone: a failed removal is only logged. Appending comes first so
        // that a crash between the two steps leaves both the row and the recording, not neither.
        return true;
    });
    result.saved_to_history = co_await std::move(saving);
    co_return result;
}

}
