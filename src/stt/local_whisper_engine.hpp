#pragma once

// The whisper.cpp model of the local speech provider, shared by every dictation of the process.
//
// One model at a time is loaded: the first transcription loads the file it names (or `load` does
// it ahead, when the user chooses a model), a transcription with another file swaps it. After
// `idle_unload` without use the model is freed by a watcher thread, so an idle Sayo gives its
// memory back; the next dictation loads it again. Transcriptions run one at a time (one model
// state) on the calling thread with every core (`threads`); call them from the blocking pool.
//
// Memory is the growth of the process's resident set while the model loaded and while it ran
// (the weights, the key/value caches and the compute buffers), so it is an estimate that other
// threads' allocations can disturb a little.
//
// Builds without whisper.cpp (SAYO_LOCAL_WHISPER off) have the class, and every load fails with
// a Config error that says so.

#include "core/app_error.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sayo::stt {

// True when this build has whisper.cpp in it and the processor has what it was compiled for.
bool local_whisper_available();

// The processor features this build's whisper.cpp needs that `supports` ("avx2", "fma", "f16c",
// "bmi2") says are absent, as "AVX2, FMA"; empty when none is missing or the build needs none.
std::string missing_cpu_features(std::function<bool(std::string_view feature)> const& supports);

struct LocalModelStatus {
    // The file of the loaded model, empty when none is loaded.
    std::filesystem::path model;
    bool loaded {false};
    // Resident memory the model took (estimate, see above); 0 when none is loaded.
    std::uint64_t memory_bytes {0};
    // How long the last load took.
    std::chrono::milliseconds load_time {0};
    // Loads since the engine was made, and unloads for being idle: what tests and the settings see.
    unsigned loads {0};
    unsigned idle_unloads {0};
};

struct LocalTranscribeRequest {
    // Mono samples at 16 kHz in [-1, 1].
    std::span<float const> samples;
    // A whisper language code ("en", "de", …), or nullopt to detect it.
    std::optional<std::string> language;
    // Words the decoder is primed with (the user's dictionary); empty for none.
    std::string initial_prompt;
    // Set from another thread to stop the run early; the call then fails with "aborted".
    std::atomic<bool> const* abort {nullptr};
    // Encoder window in frames of 20 ms (1500 = the model's full 30 s); 0 for the model's own.
    int audio_ctx {0};
};

// What one run did besides its text, for the log and the benchmarks.
struct LocalTranscribeStats {
    std::chrono::milliseconds total {0};
    // whisper.cpp's own timings: the encoder per window, the decoder per token.
    double encode_ms {0};
    double decode_ms {0};
    int segments {0};
    // whisper_full's result: 0 for a run to the end (or one stopped before an encoder window).
    int whisper_result {0};
    // whisper.cpp saw the abort flag and stopped the run there.
    bool stopped_on_abort {false};
};

class LocalWhisperEngine {
public:
    static constexpr std::chrono::milliseconds default_idle_unload {std::chrono::minutes(5)};

    // `threads` 0: every core of the machine.
    explicit LocalWhisperEngine(std::chrono::milliseconds idle_unload = default_idle_unload, unsigned threads = 0);
    ~LocalWhisperEngine();
    LocalWhisperEngine(LocalWhisperEngine const&) = delete;
    LocalWhisperEngine& operator=(LocalWhisperEngine const&) = delete;

    // Loads `model` unless it is the one loaded (blocking). Config errors name the file and say
    // why: missing, unreadable, not a whisper.cpp model.
    std::expected<void, AppError> load(std::filesystem::path const& model);
    // Runs the model on the samples (blocking), loading it first when needed. The text of every
    // segment, joined and trimmed.
    std::expected<std::string, AppError> transcribe(std::filesystem::path const& model, LocalTranscribeRequest const& request,
        LocalTranscribeStats* stats = nullptr);
    void unload();

    LocalModelStatus status() const;
    // True while a transcription runs.
    bool busy() const;
    // A change re-arms the wait from now; 0 unloads right after each use.
    void set_idle_unload(std::chrono::milliseconds idle);
    std::chrono::milliseconds idle_unload() const;
    unsigned threads() const { return m_threads; }

private:
    struct Model;
    std::expected<void, AppError> load_locked(std::filesystem::path const& model);
    void touch_locked();
    void watch_idle(std::stop_token stop);

    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::unique_ptr<Model> m_model;
    LocalModelStatus m_status;
    std::chrono::milliseconds m_idle_unload;
    std::chrono::steady_clock::time_point m_last_use;
    bool m_busy {false};
    unsigned m_threads;
    std::jthread m_watcher;
};

// 16-bit little-endian PCM to the float samples whisper.cpp takes.
std::vector<float> pcm16_to_float(std::span<std::uint8_t const> pcm);

}
