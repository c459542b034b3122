// The body of start() after the Idle → Recording transition, and the two tasks it leaves running
// while the user speaks: the level task and the STT task.
#include "core/app_handle.hpp"
#include "core/log.hpp"
#include "core/path_text.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "pipeline/capture.hpp"
#include "pipeline/pipeline_handle.hpp"
#include "recordings/kept_store.hpp"
#include "storage/config_manager.hpp"
#include "storage/dictionary_store.hpp"
#include "storage/speech_key.hpp"
#include "stt/local_whisper.hpp"
#include "stt/factory.hpp"
#include "stt/stt_provider.hpp"

#include <atomic>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace sayo::pipeline {

using namespace boost::asio::experimental::awaitable_operators;

void PipelineHandle::reset_start_slots()
{
    m_slots.config.set(std::nullopt);
    m_slots.target_app.set(std::nullopt);
    m_slots.dictionary_words.set(std::nullopt);
    set_state(PipelineState::Idle);
}

storage::AppConfig PipelineHandle::read_config() const
{
    if (m_services.read_config)
        return m_services.read_config();
    auto const& manager = m_app.state().config;
    return manager ? manager->get() : storage::AppConfig::record_default();
}

std::string PipelineHandle::read_own_server_key() const
{
    if (m_services.read_own_server_key)
        return m_services.read_own_server_key();
    auto const& manager = m_app.state().config;
    return manager ? manager->own_server_key() : std::string();
}

bool PipelineHandle::is_current(std::uint64_t generation) const
{
    return !m_abort.load() && m_generation.load() == generation;
}

void PipelineHandle::report_stt_error(std::uint64_t generation, PipelineErrorPayload payload)
{
    if (!is_current(generation))
        return;
    if (payload.code == PipelineErrorPayload::audio_silent().code)
        m_microphone_notice.store(MicrophoneNotice::Silent);
    else if (payload.code == PipelineErrorPayload::audio_failed({}).code)
        m_microphone_notice.store(MicrophoneNotice::Lost);
    m_slots.stt_error.set({generation, payload});
    emit_event(m_app, event::error, payload.event_payload());
}

std::optional<std::string> PipelineHandle::append_transcript(std::uint64_t generation, std::string const& text)
{
    // Checked under the lock, so a start in between cannot let old words into the new text.
    return m_slots.transcript.with([&](std::string& whole) -> std::optional<std::string> {
        if (!is_current(generation))
            return std::nullopt;
        return whole += text;
    });
}

asio::awaitable<std::expected<std::shared_ptr<stt::SttProvider>, nlohmann::ordered_json>> PipelineHandle::prepare_stt()
{
    // Off the io threads: the first read of the keys may wait on the keyring.
    auto reading = run_blocking(m_blocking, [this] {
        auto config = read_config();
        auto key = storage::speech_key(config, read_own_server_key());
        return std::pair {std::move(config), std::move(key)};
    });
    auto [config, key] = co_await std::move(reading);
    m_slots.config.set(config);

    log().debug("Pipeline using config: stt_provider={}, stt_key_len={}, stt_lang={}", config.stt_provider, key.size(), config.stt_language);
    // The local provider needs no key.
    if (config.stt_provider != stt::local_whisper_id && text::trim(key).empty())
        co_return std::unexpected(PipelineErrorPayload::stt_api_key_missing().to_json());

    std::optional<stt::WhisperPreset> preset;
    if (config.stt_provider == "custom-whisper") {
        auto built = stt::custom_whisper_preset(config.stt_custom_base_url, config.stt_custom_model);
        if (!built)
            co_return std::unexpected(built.error());
        preset = std::move(*built);
    }

    // The foreground query makes round trips to the display server: not on an io thread.
    app_detector::TargetApp target;
    if (m_services.detect_target_app) {
        auto detecting = run_blocking(m_blocking, m_services.detect_target_app);
        target = co_await std::move(detecting);
    }
    m_slots.target_app.set(target);

    std::vector<std::string> words;
    if (auto const& dictionary = m_app.state().dictionary) {
        auto loading = run_blocking(m_blocking, [d = dictionary] { return d->words(); });
        auto loaded = co_await std::move(loading);
        if (loaded)
            words = std::move(*loaded);
    }
    m_slots.dictionary_words.set(words);

    stt::SttConfig stt_config {key, config.stt_language == "multi" ? std::nullopt : std::optional<std::string>(config.stt_language), 16000, true};
    stt_config.dictionary_words = words;

    std::optional<stt::LocalWhisperSetup> local;
    if (config.stt_provider == stt::local_whisper_id && m_app.state().local_whisper && m_app.state().config)
        local = stt::LocalWhisperSetup {m_app.state().local_whisper, path_from_utf8(m_app.state().config->local_whisper().model), m_blocking.get_executor()};
    auto created = m_services.create_stt_provider
        ? m_services.create_stt_provider(config.stt_provider, preset)
        : stt::create_stt_provider(config.stt_provider, preset, m_http ? std::optional<net::HttpClient>(*m_http) : std::nullopt, std::move(local));
    if (!created) {
        auto e = created.error().display();
        log().error("STT provider creation failed: {}", e);
        co_return std::unexpected(fmt::format("STT configuration failed: {}", e));
    }
    std::shared_ptr<stt::SttProvider> provider = std::move(*created);

    auto connecting = provider->connect(stt_config);
    auto connected = co_await std::move(connecting);
    if (!connected) {
        auto e = connected.error().display();
        log().error("STT connect failed: {}", e);
        co_return std::unexpected(fmt::format("STT connection failed: {}", e));
    }
    co_return provider;
}

asio::awaitable<void> PipelineHandle::start_session()
{
    m_slots.transcript.set({});
    m_slots.stt_error.with([](SttErrorSlot& slot) { slot.error.reset(); });

    if (!m_services.start_capture) {
        log().error("Audio capture failed: {}", "no audio source in this process");
        emit_event(m_app, event::error, "Audio capture failed: no audio source in this process");
        reset_start_slots();
        co_return;
    }

    // The microphone opens while the settings are read (the first read may wait on the keyring),
    // the target program is looked up and the speech service is connected: words spoken right
    // after the press wait in the chunk channel (4 s of room) instead of being missed.
    // The capture goes into its slot the moment it runs, so that an abort, or a set-up that failed
    // meanwhile (a streaming service may take seconds to connect), closes the microphone at once.
    auto refused = std::make_shared<std::atomic<bool>>(false);
    auto starting = run_blocking(m_blocking, [this, refused, start = m_services.start_capture] {
        log().debug("Opening the microphone");
        auto started = start();
        if (started) {
            m_slots.capture.set(started->capture);
            if (m_abort.load() || refused->load())
                if (auto capture = m_slots.capture.take())
                    capture->stop();
        }
        return started;
    });
    // A set-up that fails tells its error at once, without waiting for the microphone to open.
    auto preparing = [](PipelineHandle& self, std::shared_ptr<std::atomic<bool>> refused)
        -> asio::awaitable<std::expected<std::shared_ptr<stt::SttProvider>, nlohmann::ordered_json>> {
        auto setting_up = self.prepare_stt();
        auto prepared = co_await std::move(setting_up);
        if (!prepared) {
            refused->store(true);
            if (auto capture = self.m_slots.capture.take())
                capture->stop();
            // After an abort the user knows the dictation ended: no error for it.
            if (!self.m_abort.load())
                emit_event(self.m_app, event::error, prepared.error());
        }
        co_return prepared;
    }(*this, refused);

    using Both = std::tuple<std::expected<CaptureStart, std::string>, std::expected<std::shared_ptr<stt::SttProvider>, nlohmann::ordered_json>>;
    std::optional<Both> both;
    try {
        both.emplace(co_await (std::move(starting) && std::move(preparing)));
    } catch (...) {
        // Nothing may keep recording for a start that threw.
        if (auto capture = m_slots.capture.take())
            capture->stop();
        reset_start_slots();
        throw;
    }
    auto& [started, prepared] = *both;

    if (!prepared) {
        if (auto capture = m_slots.capture.take())
            capture->stop();
        if (!started)
            log().error("Audio capture failed: {}", started.error());
        reset_start_slots();
        co_return;
    }
    std::shared_ptr<stt::SttProvider> provider = std::move(*prepared);
    if (!started) {
        log().error("Audio capture failed: {}", started.error());
        if (!m_abort.load())
            emit_event(m_app, event::error, fmt::format("Audio capture failed: {}", started.error()));
        reset_start_slots();
        co_return;
    }

    // The capture sits in its slot already; an abort from here on finds it there.
    if (m_abort.load()) {
        log().info("Pipeline aborted during setup, discarding audio capture");
        m_slots.capture.take();
        started->capture->stop();
        reset_start_slots();
        co_return;
    }

    m_slots.recording_start.set(std::chrono::steady_clock::now());
    asio::co_spawn(m_executor, level_task(), asio::detached);
    m_slots.selected_text.set(std::nullopt);

    // The new generation is taken under the transcript's lock: a task of an older dictation either
    // appended before (and that text is cleared here) or sees that it is no longer current.
    std::uint64_t generation = 0;
    m_slots.transcript.with([&](std::string& text) {
        generation = m_generation.fetch_add(1) + 1;
        text.clear();
    });
    SttTaskHandle handle {std::make_shared<Notify>(m_executor), std::make_shared<Notify>(m_executor), generation, provider->finalize_limit()};
    m_slots.stt_task.set(handle);
    auto const provider_id = m_slots.config.get().value_or(storage::AppConfig {}).stt_provider;
    auto recorded = std::make_shared<DictationAudio>(provider_id, m_slots.target_app.get().value_or(app_detector::TargetApp {}));
    m_slots.recorded.set(recorded);
    // On a strand of its own: the branches of its "first of three" wait must never complete on two
    // threads at once, or a message taken by one branch could be dropped with the other.
    asio::co_spawn(asio::make_strand(m_executor), stt_task(generation, handle, std::move(started->chunks), std::move(provider), std::move(recorded)),
        asio::detached);
}

asio::awaitable<void> PipelineHandle::level_task()
{
    auto self = shared_from_this();
    asio::steady_timer tick(m_executor);
    while (true) {
        tick.expires_after(std::chrono::milliseconds(50));
        co_await tick.async_wait(asio::use_awaitable);
        if (state() != PipelineState::Recording)
            co_return;
        auto capture = m_slots.capture.get();
        emit_event(m_app, event::audio_volume, capture ? capture->level() : 0.0f);
    }
}

namespace {

// The longest stretch of silence held back from the speech service at the start of a recording:
// 3 s of 20 ms chunks, well inside the time a streaming service keeps a connection without audio.
constexpr std::size_t max_held_chunks = 150;

// Raises the STT task's done signal when the task ends, however it ends: the finish sequence
// waits for it.
struct DoneSignal {
    explicit DoneSignal(std::shared_ptr<Notify> d) : done(std::move(d)) {}
    DoneSignal(DoneSignal const&) = delete;
    DoneSignal& operator=(DoneSignal const&) = delete;
    ~DoneSignal() { done->notify(); }

    std::shared_ptr<Notify> done;
};

}

asio::awaitable<void> PipelineHandle::stt_task(std::uint64_t generation, SttTaskHandle handle, audio::ChunkReceiver chunks,
    std::shared_ptr<stt::SttProvider> provider, std::shared_ptr<DictationAudio> recorded)
{
    auto self = shared_from_this();
    DoneSignal const signal_done(handle.done);
    bool first_chunk_taken = false;
    // The error that ended the task: what the windows are told, and the reason a kept recording
    // gives (the error's display text).
    struct Failure {
        PipelineErrorPayload payload;
        std::string reason;
    };
    std::optional<Failure> failure;
    auto fail = [&failure](AppError const& error) { failure = Failure {error_payload_from(error), error.display()}; };
    // Set once the capture has ended and every chunk was taken.
    bool audio_ended = false;
    // The capture ended on its own (the device went away), not by the user's stop.
    bool capture_failed = false;
    // The audio held back while the recording has stayed under the level floor; none once it
    // has been sent.
    std::optional<std::vector<audio::Chunk>> held {std::in_place};
    try {
        // The loop waits for the first of {abort, audio, event} with waits that take nothing, and
        // only then takes what is there without waiting: a branch that loses the race has taken
        // nothing, so every chunk reaches the provider, in order, and no event is lost.
        while (is_current(generation)) {
            if (handle.abort->try_take()) {
                log().info("STT task received abort signal");
                break;
            }

            auto chunk = chunks.try_receive();
            if (chunk && !std::exchange(first_chunk_taken, true)) {
                // Taken only once the speech service is connected; the microphone gave it earlier.
                auto const queued = chunks.first_chunk_queued_at().value_or(std::chrono::steady_clock::now());
                log().debug("First audio chunk taken ({} ms after the microphone delivered it)",
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - queued).count());
            }
            if (chunk) {
                recorded->append(*chunk);
                if (held) {
                    // Until the level first crosses the floor the audio stays here: a recording
                    // that stays silent then sends the service nothing at all. A working
                    // microphone crosses it within its first chunks; the held ones go at once
                    // then, ahead of the first words. A streaming service closes a connection
                    // that carries no audio for some seconds, so the hold has a limit.
                    held->push_back(std::move(*chunk));
                    if (!recorded->silent() || held->size() >= max_held_chunks) {
                        auto releasing = std::move(*held);
                        held.reset();
                        for (auto const& waiting : releasing) {
                            auto sending = provider->send_audio(waiting);
                            (void)co_await std::move(sending);
                        }
                    }
                } else {
                    // The chunk stays alive here until the provider has taken it.
                    auto sending = provider->send_audio(*chunk);
                    (void)co_await std::move(sending);
                }
            }

            // One event per turn, alternating with the audio, so neither starves the other.
            if (auto received = provider->try_recv()) {
                if (!*received) {
                    log().error("STT recv error: {}", received->error().display());
                    fail(received->error());
                    break;
                }
                if (auto const& ev = **received) {
                    bool stop = false;
                    switch (ev->kind) {
                    case stt::SttEvent::Kind::Partial:
                        if (is_current(generation))
                            emit_event(m_app, event::stt_partial, ev->text);
                        break;
                    case stt::SttEvent::Kind::Final:
                        if (auto whole = append_transcript(generation, ev->text + " "))
                            emit_event(m_app, event::stt_final, *whole);
                        break;
                    case stt::SttEvent::Kind::SessionEnded:
                        break;
                    case stt::SttEvent::Kind::Error:
                        log().error("STT error: {}", ev->text);
                        fail(AppError::config(ev->text));
                        stop = true;
                        break;
                    }
                    if (stop)
                        break;
                }
                continue;
            }
            if (chunk)
                continue;

            if (chunk.error() == audio::NoChunk::Closed) {
                audio_ended = true;
                // The device went away before the user stopped: what it gave is kept for a retry,
                // and nothing goes to the service, since the end of what was said is missing.
                if (auto lost = chunks.failure()) {
                    log().error("Audio capture failed: {}", *lost);
                    failure = Failure {PipelineErrorPayload::audio_failed(*lost), "Audio capture failed: " + *lost};
                    capture_failed = true;
                    break;
                }
                // The capture was stopped and every queued chunk taken: the last words, but only
                // once every event already there has been taken, since results that arrived
                // before the closing message belong to the transcript.
                if (!is_current(generation))
                    break;
                // A recording of silence is not asked about: an upload provider sends nothing,
                // a streaming one gets no closing message, and the user hears why. Words a
                // streaming service already found mean the microphone did hear something.
                if (recorded->silent() && text::trim(m_slots.transcript.get()).empty()) {
                    log().warn("The recording stayed below the level floor (peak {}); nothing goes to the speech service", recorded->peak());
                    report_stt_error(generation, PipelineErrorPayload::audio_silent());
                    break;
                }
                auto finalizing = provider->finalize();
                auto last = co_await (handle.abort->wait() || std::move(finalizing));
                if (last.index() == 0)
                    break;
                auto& result = std::get<1>(last);
                if (!result) {
                    log().error("STT disconnect error: {}", result.error().display());
                    fail(result.error());
                } else if (*result) {
                    if (auto whole = append_transcript(generation, **result))
                        emit_event(m_app, event::stt_final, *whole);
                }
                break;
            }

            // Nothing to take: wait for a wake-up. The branches only wait.
            auto woken = co_await (handle.abort->wait() || chunks.async_wait_ready() || provider->event_ready());
            if (woken.index() == 0) {
                log().info("STT task received abort signal");
                break;
            }
        }
    } catch (std::exception const& e) {
        // Nothing may leave the task unannounced: log it and report it as this dictation's error.
        log().error("STT task failed: {}", e.what());
        fail(AppError::config(fmt::format("STT task failed: {}", e.what())));
    }
    provider.reset();
    if (!failure || !is_current(generation))
        co_return;

    // The recording is kept before the failure is announced, so a crash right after the
    // announcement loses nothing. While the user still speaks the error is told at once (they
    // may stop), and the rest of the audio is still taken for the recording.
    if (!audio_ended) {
        report_stt_error(generation, failure->payload);
        auto taking = take_remaining_audio(generation, handle, chunks, *recorded);
        if (!co_await std::move(taking))
            co_return;
    }
    auto keeping = keep_recording(recorded, failure->reason, failure->payload.code);
    auto kept = co_await std::move(keeping);
    if (!is_current(generation))
        co_return;
    if (audio_ended)
        report_stt_error(generation, failure->payload);
    announce_kept(kept);
    if (capture_failed) {
        auto ending = end_failed_recording(generation);
        co_await std::move(ending);
    }
}

asio::awaitable<void> PipelineHandle::end_failed_recording(std::uint64_t generation)
{
    // Under the operation lock, so that a stop the user gives meanwhile either came first (and its
    // finish sequence, finding the error told, returns to Idle) or finds the dictation ended.
    auto locking = m_operation_lock.lock();
    auto guard = co_await std::move(locking);
    if (!is_current(generation))
        co_return;
    auto expected = PipelineState::Recording;
    if (!m_state.compare_exchange_strong(expected, PipelineState::Idle))
        co_return;
    log().info("The recording ended without the user: the microphone went away");
    if (auto capture = m_slots.capture.take())
        capture->stop();
    m_slots.stt_error.with([](SttErrorSlot& slot) { slot.error.reset(); });
    m_slots.recording_start.set(std::nullopt);
    m_slots.recorded.set(nullptr);
    m_slots.selected_text.set(std::nullopt);
    drop_stt_task(generation);
    m_slots.config.set(std::nullopt);
    m_slots.target_app.set(std::nullopt);
    m_slots.dictionary_words.set(std::nullopt);
    announce(PipelineState::Idle);
}

}
