/*
 * Keeps at most one whisper.cpp model in memory, loads it when a run asks for it and frees it
 * after a time without use. `m_mutex` guards the model, its status and the idle times.
 * `transcribe` sets `m_busy` and lets go of the mutex while the model computes, so `m_busy` is
 * what keeps other runs, `load`, `unload` and the watcher thread away from the context.
 * `m_changed` wakes both the threads waiting for a run to end and the watcher, which works out its
 * deadline again.
 */
#include "stt/local_whisper_engine.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "stt/whisper_model_check.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/std.h>
#include <fstream>
#include <whisper.h>

namespace sayo::stt {

namespace {

// The resident set of the process in bytes, 0 when it cannot be read.
std::uint64_t resident_bytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The kernel gives the value in kB: "VmRSS:    2048 kB" becomes 2,097,152 bytes.
        // `strtoull` skips the blanks after the six characters of the label and stops at the unit.
        if (line.starts_with("VmRSS:"))
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    }
    return 0;
}

// whisper.cpp and ggml talk a lot while loading; their lines go to our log at debug level,
// errors at warn (the error we return says what failed).
void forward_log(ggml_log_level level, char const* text, void*)
{
    std::string_view line(text);
    // The library ends its lines itself, and our log adds its own line end; a text of nothing but
    // line ends is dropped.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.empty())
        return;
    if (level == GGML_LOG_LEVEL_ERROR || level == GGML_LOG_LEVEL_WARN)
        log().warn("whisper.cpp: {}", line);
    else
        log().trace("whisper.cpp: {}", line);
}

// What whisper.cpp's callbacks poll: the caller's flag, and whether the run stopped on it.
struct AbortProbe {
    // Null means that the run cannot be aborted. The flag belongs to the caller and must outlive
    // the run.
    std::atomic<bool> const* flag {nullptr};
    std::atomic<bool> stopped {false};
};

bool abort_requested(void* data)
{
    auto* probe = static_cast<AbortProbe*>(data);
    if (!probe->flag || !probe->flag->load())
        return false;
    probe->stopped = true;
    return true;
}

// The meaning is reversed here: whisper.cpp goes on when this callback returns true, but stops
// when the abort callback does.
bool encoder_may_begin(whisper_context*, whisper_state*, void* data)
{
    return !abort_requested(data);
}

}

// Names the missing features in capitals for the error text: if `supports` denies "avx2" and
// "bmi2", the result is "AVX2, BMI2". Empty means that the model code can run; a build without the
// macro requires nothing and gives an empty text for any processor.
std::string missing_cpu_features(std::function<bool(std::string_view)> const& supports)
{
    std::string missing;
#if defined(SAYO_WHISPER_AVX2)
    // ggml-cpu is compiled for these (cmake/whisper_cpp.cmake); without them its first
    // instruction of the kind ends the process.
    for (std::string_view feature : {"avx2", "fma", "f16c", "bmi2"}) {
        if (supports(feature))
            continue;
        if (!missing.empty())
            missing += ", ";
        for (char c : feature)
            missing += char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
#else
    (void)supports;
#endif
    return missing;
}

namespace {

// The builtin takes a string literal only, hence one comparison per feature. An unknown feature,
// or another compiler or architecture, counts as supported.
bool cpu_supports(std::string_view feature)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    if (feature == "avx2")
        return __builtin_cpu_supports("avx2");
    if (feature == "fma")
        return __builtin_cpu_supports("fma");
    if (feature == "f16c")
        return __builtin_cpu_supports("f16c");
    if (feature == "bmi2")
        return __builtin_cpu_supports("bmi2");
#endif
    (void)feature;
    return true;
}

}

bool local_whisper_available()
{
    return missing_cpu_features(cpu_supports).empty();
}

// Sole owner of the whisper context; copying is disabled because two owners would free it twice.
struct LocalWhisperEngine::Model {
    Model(whisper_context* c, std::filesystem::path p) : context(c), path(std::move(p)) {}
    Model(Model const&) = delete;
    Model& operator=(Model const&) = delete;
    whisper_context* context;
    std::filesystem::path path;
    ~Model()
    {
        if (context)
            whisper_free(context);
    }
};

// A thread count of 0 means one per hardware thread, and at least 1, since `hardware_concurrency`
// may itself return 0.
LocalWhisperEngine::LocalWhisperEngine(std::chrono::milliseconds idle_unload, unsigned threads)
    : m_idle_unload(idle_unload)
    , m_last_use(std::chrono::steady_clock::now())
    , m_threads(threads ? threads : std::max(1u, std::thread::hardware_concurrency()))
{
    static std::once_flag logging;
    // The log hook is global to the process, so one installation serves all engines.
    std::call_once(logging, [] { whisper_log_set(forward_log, nullptr); });
    // Started in the body, after the initialisers, because the thread reads the members straight
    // away.
    m_watcher = std::jthread([this](std::stop_token stop) { watch_idle(stop); });
}

// Joins the watcher while the members it uses still exist. A run in progress is not waited for, so
// whoever starts one has to hold the engine until it returns, as the provider's `Run` does.
LocalWhisperEngine::~LocalWhisperEngine()
{
    m_watcher.request_stop();
    m_changed.notify_all();
    if (m_watcher.joinable())
        m_watcher.join();
}

// Loads ahead of the first run. The use time is renewed even if loading fails, which also wakes
// the waiting threads.
std::expected<void, AppError> LocalWhisperEngine::load(std::filesystem::path const& model)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_busy; });
    auto loaded = load_locked(model);
    touch_locked();
    return loaded;
}

// The caller holds `m_mutex` and has made sure that no run is busy. The checks come before the old
// model is dropped, so a wrong path or a damaged file leaves the loaded model usable; if
// whisper.cpp itself refuses the file, no model is left.
std::expected<void, AppError> LocalWhisperEngine::load_locked(std::filesystem::path const& model)
{
    // Compared by path alone: a file replaced under the same name is not read again while its
    // model is loaded.
    if (m_model && m_model->path == model)
        return {};
    std::error_code error;
    if (model.empty())
        return std::unexpected(AppError::config("no model file is chosen for local speech recognition"));
    auto const size = std::filesystem::file_size(model, error);
    if (error)
        return std::unexpected(AppError::config(fmt::format("the model file {} cannot be read: {}", model, error.message())));
    if (std::ifstream probe(model, std::ios::binary); !probe)
        return std::unexpected(AppError::config(fmt::format("the model file {} cannot be opened", model)));
    if (auto const missing = missing_cpu_features(cpu_supports); !missing.empty())
        return std::unexpected(AppError::config(fmt::format(
            "this processor lacks {}, which local speech recognition in this build of Sayo needs; choose a speech service instead", missing)));
    // whisper.cpp believes what the file says; a damaged or hostile one must not reach it.
    if (auto checked = check_whisper_model_file(model); !checked)
        return std::unexpected(AppError::config(fmt::format("{} ({} bytes) is not a whisper.cpp model: {}", model, size, checked.error())));

    // One model at a time: the old one goes before the new one takes its memory.
    m_model.reset();
    // Clears what describes the old model but carries the two counters over, as they count for the
    // engine's whole life.
    m_status = LocalModelStatus {.loads = m_status.loads, .idle_unloads = m_status.idle_unloads};
    auto const before = resident_bytes();
    auto const started = std::chrono::steady_clock::now();
    auto params = whisper_context_default_params();
    params.use_gpu = false;
    auto* context = whisper_init_from_file_with_params(model.c_str(), params);
    if (!context)
        return std::unexpected(AppError::config(
            fmt::format("{} ({} bytes) is not a whisper.cpp model this version can load (a ggml .bin file is needed)", model, size)));
    auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    auto const after = resident_bytes();
    m_model = std::make_unique<Model>(context, model);
    m_status.model = model;
    m_status.loaded = true;
    m_status.load_time = took;
    // The values are unsigned, so a shrunken process is reported as 0 and not as a huge number.
    // Other allocations during the load are counted too; the figure is an estimate.
    m_status.memory_bytes = after > before ? after - before : 0;
    ++m_status.loads;
    log().info("local speech model {} ({}, {}) loaded in {} ms, {:.0f} MB", model, whisper_model_type_readable(context),
        whisper_is_multilingual(context) ? "multilingual" : "English only", took.count(), double(m_status.memory_bytes) / 1e6);
    return {};
}

// Runs one at a time: a second caller waits until `m_busy` is down. It blocks its thread for the
// whole run, which is why the provider calls it on the blocking pool.
std::expected<std::string, AppError> LocalWhisperEngine::transcribe(
    std::filesystem::path const& model, LocalTranscribeRequest const& request, LocalTranscribeStats* stats)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_busy; });
    // The flag may have gone up during the wait; leaving here saves loading a model for nobody.
    if (request.abort && request.abort->load())
        return std::unexpected(AppError::config("local transcription aborted"));
    if (auto loaded = load_locked(model); !loaded) {
        touch_locked();
        return std::unexpected(loaded.error());
    }
    auto* context = m_model->context;

    auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = int(m_threads);
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.print_special = false;
    // Dictation wants the words fast: no timestamps, and no second decoding at a higher
    // temperature when the first one looks unsure.
    params.no_timestamps = true;
    params.temperature_inc = 0.0f;
    params.suppress_nst = true;
    params.audio_ctx = request.audio_ctx;
    std::string language = request.language.value_or("auto");
    // An English-only model always runs with "en": a request for "de" gets a warning and "auto" is
    // replaced silently. A multilingual model keeps "auto" and refuses a code that whisper.cpp
    // does not know.
    if (!whisper_is_multilingual(context)) {
        if (language != "auto" && language != "en")
            log().warn("the local model {} knows English only; the language {} is ignored", model, language);
        language = "en";
    } else if (language != "auto" && whisper_lang_id(language.c_str()) < 0) {
        return std::unexpected(AppError::config(fmt::format("local speech recognition does not know the language {}", language)));
    }
    // `params` stores bare pointers, here to `language` and below to the prompt and `probe`; they
    // all have to live until `whisper_full` returns.
    params.language = language.c_str();
    // Stays off even for "auto": this switch makes whisper.cpp stop after naming the language,
    // without transcribing.
    params.detect_language = false;
    if (!request.initial_prompt.empty())
        params.initial_prompt = request.initial_prompt.c_str();
    AbortProbe probe {request.abort};
    params.abort_callback = abort_requested;
    params.abort_callback_user_data = &probe;
    params.encoder_begin_callback = encoder_may_begin;
    params.encoder_begin_callback_user_data = &probe;

    // The model is in use: the watcher leaves it alone, and other runs wait.
    m_busy = true;
    lock.unlock();
    auto const before = resident_bytes();
    auto const started = std::chrono::steady_clock::now();
    whisper_reset_timings(context);
    int const failed = whisper_full(context, params, request.samples.data(), int(request.samples.size()));
    auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    auto const after = resident_bytes();
    whisper_print_timings(context);

    // Text and timings are read from the context while `m_busy` is still set; once it is down,
    // another thread may free the model.
    std::string text;
    int const segments = failed ? 0 : whisper_full_n_segments(context);
    for (int i = 0; i < segments; ++i)
        text += whisper_full_get_segment_text(context, i);
    if (stats) {
        auto const* timings = whisper_get_timings(context);
        *stats = LocalTranscribeStats {took, timings ? timings->encode_ms : 0.0, timings ? timings->decode_ms : 0.0, segments, failed, probe.stopped.load()};
    }

    lock.lock();
    // Lowered before `touch_locked`, whose notification wakes the threads that test it. The idle
    // time counts from the end of the run: with a limit of 300 s, a run from second 0 to 120 keeps
    // the model until second 420.
    m_busy = false;
    // Buffers allocated during the run are added to the model's figure; a process that shrank
    // leaves it as it was.
    if (after > before)
        m_status.memory_bytes += after - before;
    touch_locked();
    lock.unlock();

    // Tested before `failed`, because a run stopped by the flag also returns an error code and
    // would be reported as a failure. A flag raised just after the model finished discards the
    // text too.
    if (request.abort && request.abort->load())
        return std::unexpected(AppError::config("local transcription aborted"));
    if (failed)
        return std::unexpected(AppError::config(fmt::format("local speech recognition failed (whisper.cpp error {})", failed)));
    log().info("local transcription of {:.1f}s of audio took {} ms: {} segments", double(request.samples.size()) / 16000.0, took.count(), segments);
    return std::string(sayo::text::trim(text));
}

// Waits for a current run to end and does not abort it. The counter of idle unloads is left alone,
// since this one was asked for.
void LocalWhisperEngine::unload()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_busy; });
    m_model.reset();
    m_status.model.clear();
    m_status.loaded = false;
    m_status.memory_bytes = 0;
}

bool LocalWhisperEngine::busy() const
{
    std::lock_guard lock(m_mutex);
    return m_busy;
}

// Returns a copy, so the caller reads consistent values without holding the lock.
LocalModelStatus LocalWhisperEngine::status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

// Starts the countdown afresh: if a model has been idle for 50 s and the limit drops to 30 s, it
// goes 30 s from now and not at once.
void LocalWhisperEngine::set_idle_unload(std::chrono::milliseconds idle)
{
    std::lock_guard lock(m_mutex);
    m_idle_unload = idle;
    touch_locked();
}

std::chrono::milliseconds LocalWhisperEngine::idle_unload() const
{
    std::lock_guard lock(m_mutex);
    return m_idle_unload;
}

// The caller holds `m_mutex`. All waiters are woken because they wait on the same condition
// variable for different things.
void LocalWhisperEngine::touch_locked()
{
    m_last_use = std::chrono::steady_clock::now();
    m_changed.notify_all();
}

// Body of the watcher thread. It holds the mutex except while waiting, so it can drop the model
// only when no run is using it.
void LocalWhisperEngine::watch_idle(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        if (!m_model || m_busy) {
            // Nothing can be unloaded now. The stop token ends this wait as well, and the loop
            // condition then ends the thread.
            m_changed.wait(lock, stop, [&] { return m_model && !m_busy; });
            continue;
        }
        auto const deadline = m_last_use + m_idle_unload;
        if (std::chrono::steady_clock::now() >= deadline) {
            log().info("local speech model {} unloaded after {} s without use", m_model->path,
                std::chrono::duration_cast<std::chrono::seconds>(m_idle_unload).count());
            m_model.reset();
            m_status.model.clear();
            m_status.loaded = false;
            m_status.memory_bytes = 0;
            ++m_status.idle_unloads;
            continue;
        }
        // Woken early by a use, a new idle time or a stop; then the deadline is worked out anew.
        auto const last = m_last_use;
        auto const idle = m_idle_unload;
        // At a plain timeout nothing has changed, and the next pass finds the deadline reached and
        // unloads.
        m_changed.wait_until(lock, stop, deadline, [&] { return m_last_use != last || m_idle_unload != idle || m_busy || !m_model; });
    }
}

}
