#pragma once

#include "app_detector/target_app.hpp"
#include "core/async_mutex.hpp"
#include "core/notify.hpp"
#include "output/output_text.hpp"
#include "output/separator.hpp"
#include "pipeline/audio_source.hpp"
#include "pipeline/dictation_audio.hpp"
#include "pipeline/events.hpp"
#include "pipeline/pipeline_state.hpp"
#include "storage/app_config.hpp"
#include "stt/stt_provider.hpp"
#include "stt/whisper_preset.hpp"

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sayo {
class AppHandle;
namespace net {
class HttpClient;
}
namespace stt {
class SttProvider;
}
namespace recordings {
struct KeptRecording;
}
}

namespace sayo::pipeline {

class Capture;

// What the pipeline needs from the desktop: the audio source, the foreground program, the
// selected text and the delivery of text. The application plugs the real ones in; headless runs
// and tests plug in their own. Empty members fall back to harmless defaults (no target program,
// no selection) except `start_capture` and `output_text`, which a dictation cannot do without.
struct PipelineServices {
    CaptureStarter start_capture;
    // The configuration read at each dictation; the configuration manager when empty. (The
    // manager pins polishing off; tests of the polishing stages read their own record.)
    std::function<storage::AppConfig()> read_config;
    // The own Whisper-compatible server's key, kept apart from the record; the configuration
    // manager's when empty.
    std::function<std::string()> read_own_server_key;
    // Quick and synchronous; never fails. Asked when a recording starts (the program the history
    // names) and again right before the text goes out (the window it would go into: never one of
    // Sayo's own, and the next text set apart from the last one into the same window).
    std::function<app_detector::TargetApp()> detect_target_app;
    // Blocking, about 100 ms; the selection or none.
    std::function<std::optional<std::string>()> capture_selected_text;
    // Delivers the text and says how (the pipeline sets Outputting before, and sends the
    // delivery's warning and "pipeline:target_app" after); on failure the error text that the
    // output error report shows.
    std::function<asio::awaitable<std::expected<output::Delivery, std::string>>(std::string text, storage::AppConfig config)> output_text;
    // Readies typing while the last words are transcribed (run on the blocking pool when the
    // recording stops, with keyboard output); optional.
    std::function<void()> prepare_typing;
    // Makes the speech provider of a dictation; the catalogue's factory when empty. (Tests give
    // providers with short time limits.)
    std::function<std::expected<std::unique_ptr<stt::SttProvider>, AppError>(std::string_view provider_id, std::optional<stt::WhisperPreset> preset)>
        create_stt_provider;
};

// Lets the STT task know it must exit, and lets the finish sequence wait for it to have exited.
struct SttTaskHandle {
    std::shared_ptr<Notify> abort;
    std::shared_ptr<Notify> done;
    std::uint64_t generation {0};
    // The longest the provider's last answer can take by its own limits.
    std::chrono::milliseconds finalize_limit {stt::SttProvider::default_finalize_limit};
};

// The error the STT task has already reported for its generation.
struct SttErrorSlot {
    std::uint64_t generation {0};
    std::optional<PipelineErrorPayload> error;
};

// A value behind its own short lock; never held across a suspension point.
template<typename T>
class Guarded {
public:
    T get() const { std::lock_guard lock(m_mutex); return m_value; }
    void set(T value) { std::lock_guard lock(m_mutex); m_value = std::move(value); }
    T take() { std::lock_guard lock(m_mutex); return std::exchange(m_value, T {}); }
    template<typename F>
    auto with(F&& f) { std::lock_guard lock(m_mutex); return f(m_value); }

private:
    mutable std::mutex m_mutex;
    T m_value {};
};

// The one controller of dictation: the state machine, and the per-dictation slots that the start
// sequence, its background tasks and the finish sequence share. At most one dictation runs.
class PipelineHandle : public std::enable_shared_from_this<PipelineHandle> {
public:
    struct Slots {
        Guarded<std::shared_ptr<Capture>> capture;
        Guarded<std::string> transcript;
        Guarded<std::optional<SttTaskHandle>> stt_task;
        Guarded<SttErrorSlot> stt_error;
        Guarded<std::optional<storage::AppConfig>> config;
        Guarded<std::optional<app_detector::TargetApp>> target_app;
        Guarded<std::optional<std::vector<std::string>>> dictionary_words;
        Guarded<std::optional<std::string>> selected_text;
        Guarded<std::optional<std::chrono::steady_clock::time_point>> recording_start;
        // The samples of the dictation, for keeping the recording when it fails.
        Guarded<std::shared_ptr<DictationAudio>> recorded;
        // The samples of the dictation being finished, from the end of its recording until its
        // finish sequence ends: what the application's end keeps when no text was delivered yet.
        Guarded<std::shared_ptr<DictationAudio>> undelivered;
    };

    // `blocking` runs blocking work (capture start, typing, database statements).
    static std::shared_ptr<PipelineHandle> create(AppHandle& app, std::shared_ptr<net::HttpClient> http, asio::any_io_executor executor,
        asio::thread_pool& blocking, PipelineServices services);

    // Begins a dictation; failures are reported through events only. A start outside Idle does nothing.
    asio::awaitable<void> start();
    // Ends the recording and runs the finish sequence to its end. A stop outside Recording does nothing.
    asio::awaitable<void> stop();
    // Cancels whatever is in progress and returns to Idle at once, from any thread.
    void abort();
    // For the application's end: as abort, but a dictation whose words have not reached the user
    // yet (still recording, being transcribed or polished) first has its recording kept as a
    // failed one, its reason saying that quitting interrupted it. Blocking: the recording (at
    // most DictationAudio::max_bytes) is written and fsynced on the calling thread before this
    // returns, so that nothing is cut off when the process ends; no event is sent for it.
    void quit();

    // The one way the state changes outside the two guarded transitions of start and stop.
    void set_state(PipelineState state);

    PipelineState state() const;
    // What the last dictation found wrong with the microphone; None again once the next one starts.
    MicrophoneNotice microphone_notice() const { return m_microphone_notice.load(); }
    std::uint64_t generation() const { return m_generation.load(); }
    bool abort_requested() const { return m_abort.load(); }
    Slots& slots() { return m_slots; }
    AppHandle& app() { return m_app; }

private:
    PipelineHandle(AppHandle& app, std::shared_ptr<net::HttpClient> http, asio::any_io_executor executor,
        asio::thread_pool& blocking, PipelineServices services);

    // Steps 2–4 of set_state: event, tooltip, tray labels.
    void announce(PipelineState state);

    // The recording session after the Idle → Recording transition (operation lock held).
    asio::awaitable<void> start_session();
    // Reads the settings and checks the key, looks up the target program and the dictionary
    // words, then creates and connects the speech provider; an error is the payload of the
    // "pipeline:error" event to send.
    asio::awaitable<std::expected<std::shared_ptr<stt::SttProvider>, nlohmann::ordered_json>> prepare_stt();
    // Empties the per-dictation snapshots of a failed or aborted start and returns to Idle.
    void reset_start_slots();
    storage::AppConfig read_config() const;
    std::string read_own_server_key() const;
    asio::awaitable<void> level_task();
    asio::awaitable<void> stt_task(std::uint64_t generation, SttTaskHandle handle, audio::ChunkReceiver chunks, std::shared_ptr<stt::SttProvider> provider,
        std::shared_ptr<DictationAudio> recorded);
    // After an error while the user still speaks: takes the rest of the audio until the capture
    // ends; false when the dictation was aborted (or replaced) meanwhile.
    asio::awaitable<bool> take_remaining_audio(std::uint64_t generation, SttTaskHandle const& handle, audio::ChunkReceiver& chunks, DictationAudio& recorded);
    // Writes the recording of a dictation that failed for `reason` into the kept recordings
    // (files fsynced on the blocking pool), before the failure is announced. Nothing when there
    // was no audio or no store; a failed write is logged.
    asio::awaitable<std::optional<recordings::KeptRecording>> keep_recording(std::shared_ptr<DictationAudio> recorded, std::string reason, std::string code);
    // Returns a dictation whose microphone went away to Idle while the user still holds the key
    // (its error told and its recording kept already); nothing when it was stopped or replaced.
    asio::awaitable<void> end_failed_recording(std::uint64_t generation);
    // "pipeline:recording_kept" with the record, after the failure's own error event.
    void announce_kept(std::optional<recordings::KeptRecording> const& kept);
    // True while no abort came and no newer dictation began since `generation` started.
    bool is_current(std::uint64_t generation) const;
    // Appends recognised text for `generation` and gives the whole transcript; nullopt (and
    // nothing appended) once that dictation is no longer current.
    std::optional<std::string> append_transcript(std::uint64_t generation, std::string const& text);
    // Records and reports an error of the STT task of `generation`.
    void report_stt_error(std::uint64_t generation, PipelineErrorPayload payload);

    // The finish sequence after the Recording → Transcribing transition; releases `guard`.
    // `released` is when the stop was asked for (the hotkey's release), the start of the
    // release-to-text time the history keeps.
    asio::awaitable<void> finish(AsyncMutex::Guard guard, std::chrono::steady_clock::time_point released);
    // Returns to Idle at the end of the finish sequence of `generation`, unless a newer dictation
    // has begun since (an abort, then the hotkey again): that one owns the state now.
    asio::awaitable<void> finish_to_idle(std::uint64_t generation);
    void drop_stt_task(std::uint64_t generation);
    void write_history(storage::AppConfig const& config, app_detector::TargetApp const& target, std::string const& raw, std::string const& final_text,
        std::optional<std::chrono::nanoseconds> recording, std::optional<std::chrono::nanoseconds> release_to_text);

    AppHandle& m_app;
    std::atomic<PipelineState> m_state {PipelineState::Idle};
    std::atomic<std::uint64_t> m_generation {0};
    std::atomic<bool> m_abort {false};
    std::atomic<MicrophoneNotice> m_microphone_notice {MicrophoneNotice::None};
    Slots m_slots;
    std::shared_ptr<net::HttpClient> m_http;
    asio::any_io_executor m_executor;
    asio::thread_pool& m_blocking;
    PipelineServices m_services;
    AsyncMutex m_operation_lock;
    // The last text typed or pasted into another program, which the next one may continue.
    Guarded<std::optional<output::PreviousDelivery>> m_previous_delivery;
};

// The tray tooltip for a state: the title, followed by what is happening.
std::string tray_tooltip(PipelineState state);

}
