/*
 * Collects a whole recording in memory and has the local model transcribe it in one go when the
 * session ends. `connect` resets the state, `send_audio` appends to the buffer, and `finalize`
 * converts the buffer to floats and starts a run on the blocking pool through `async_run`. The run
 * lives in a shared `Run`, so the waiting coroutine can be cancelled without pulling the data away
 * from the pool thread.
 */
#include "stt/local_whisper.hpp"

#include "core/log.hpp"
#include "core/notify.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace sayo::stt {

namespace asio = boost::asio;

namespace {

using Outcome = std::expected<std::string, AppError>;

// One run of the model, shared by the pool thread and the awaiting coroutine: whichever ends
// last frees it, so an abandoned run still has its samples.
struct Run {
    std::shared_ptr<LocalWhisperEngine> engine;
    std::filesystem::path model;
    std::vector<float> samples;
    std::optional<std::string> language;
    std::string prompt;
    int audio_ctx {0};
    std::atomic<bool> abort {false};
};

// Runs `run` on `blocking` and completes with its outcome on the caller's executor. A
// cancellation of the caller (the losing side of `||`) raises the run's abort flag and completes
// at once with "aborted"; the model stops at its next step.
template<typename Token>
auto async_run(asio::any_io_executor blocking, std::shared_ptr<Run> run, Token&& token)
{
    return asio::async_initiate<Token, void(Outcome)>(
        [](auto handler, asio::any_io_executor blocking, std::shared_ptr<Run> run) {
            using Handler = decltype(handler);
            // Lets the pool thread and the cancellation handler compete for the one completion.
            // `waiting` holds the handler until one of them takes it under the mutex, and is empty
            // from then on.
            struct Shared {
                std::mutex mutex;
                std::optional<Handler> waiting;
                asio::any_io_executor executor;
            };
            auto shared = std::make_shared<Shared>();
            // Executor and slot are read before the handler is moved away. A handler without an
            // executor of its own completes on `blocking`.
            shared->executor = asio::get_associated_executor(handler, blocking);
            auto slot = asio::get_associated_cancellation_slot(handler);
            shared->waiting.emplace(std::move(handler));
            // Hands the outcome to the caller once, from whichever side comes first.
            auto complete = [shared](Outcome outcome) {
                std::unique_lock lock(shared->mutex);
                // The other side was first; its outcome stands and this one is dropped.
                if (!shared->waiting)
                    return;
                auto h = std::move(*shared->waiting);
                shared->waiting.reset();
                lock.unlock();
                // Posted, never run inline: a cancellation handler that completes must not clear
                // the slot it is running from.
                asio::post(shared->executor, [h = std::move(h), outcome = std::move(outcome)]() mutable {
                    // Clearing the slot releases the cancellation handler, and with it the
                    // references to `run` and `shared`, before the caller goes on.
                    asio::get_associated_cancellation_slot(h).clear();
                    std::move(h)(std::move(outcome));
                });
            };
            if (slot.is_connected()) {
                slot.assign([run, complete](asio::cancellation_type type) {
                    if (type == asio::cancellation_type::none)
                        return;
                    // The flag goes up before the completion, so the model is already told to stop
                    // when the caller resumes.
                    run->abort = true;
                    complete(std::unexpected(AppError::config("local transcription aborted")));
                });
            }
            asio::post(blocking, [run, complete]() mutable {
                // The request points at the abort flag inside `run`; the lambda's own reference
                // keeps it valid for the length of the call.
                LocalTranscribeRequest request {run->samples, run->language, run->prompt, &run->abort, run->audio_ctx};
                Outcome outcome;
                // An exception that left this handler would escape into the pool's thread, and the
                // caller would never be completed.
                try {
                    outcome = run->engine->transcribe(run->model, request);
                } catch (std::exception const& e) {
                    outcome = std::unexpected(AppError::config(fmt::format("local speech recognition failed: {}", e.what())));
                }
                complete(std::move(outcome));
            });
        },
        token, std::move(blocking), std::move(run));
}

}

// Blank words are skipped and leave no stray comma: {" Asio ", "", "Boost"} gives "Asio, Boost."
std::string initial_prompt_for(std::span<std::string const> words)
{
    std::string prompt;
    for (auto const& word : words) {
        auto const trimmed = sayo::text::trim(word);
        if (trimmed.empty())
            continue;
        if (!prompt.empty())
            prompt += ", ";
        prompt += trimmed;
    }
    if (!prompt.empty())
        prompt += '.';
    return prompt;
}

// Maps to the range from -1.0 up to, but not including, 1.0: the bytes 00 80 are -32768 and give
// -1.0, FF 7F are 32767 and give about 0.99997. An odd last byte is ignored.
std::vector<float> pcm16_to_float(std::span<std::uint8_t const> pcm)
{
    std::vector<float> samples(pcm.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Joined as unsigned first, so the sign comes from bit 15 of the finished value and not
        // from a single byte.
        auto const value = std::int16_t(std::uint16_t(pcm[2 * i]) | std::uint16_t(std::uint16_t(pcm[2 * i + 1]) << 8));
        samples[i] = float(value) / 32768.0f;
    }
    return samples;
}

LocalWhisperProvider::LocalWhisperProvider(
    std::shared_ptr<LocalWhisperEngine> engine, std::filesystem::path model, asio::any_io_executor blocking, int audio_ctx)
    : m_engine(std::move(engine))
    , m_model(std::move(model))
    , m_blocking(std::move(blocking))
    , m_audio_ctx(audio_ctx)
{
}

// Makes no connection; it checks the setup and starts an empty recording. Setting `m_config` is
// what tells `finalize` that a session exists.
SttResult<void> LocalWhisperProvider::connect(SttConfig config)
{
    if (m_model.empty())
        co_return std::unexpected(AppError::config("local-whisper: no model file is chosen (download one in the settings or give --model-file)"));
    if (config.sample_rate != 16000)
        co_return std::unexpected(AppError::config(fmt::format("local-whisper: the model needs 16 kHz audio, not {} Hz", config.sample_rate)));
    m_config = std::move(config);
    m_buffer.clear();
    m_left_out = 0;
    log().info("{} provider ready (buffering mode, model {})", local_whisper_id, utf8_of(m_model));
    co_return std::expected<void, AppError> {};
}

// After the first refused chunk the later ones are refused too, even if they would fit, so the
// kept audio is an unbroken beginning. With 25,165,800 bytes buffered, a chunk of 100 is refused,
// and a following chunk of 10 as well; `m_left_out` is then 110.
SttResult<void> LocalWhisperProvider::send_audio(std::span<std::uint8_t const> pcm)
{
    if (m_left_out > 0 || m_buffer.size() + pcm.size() > max_buffer_bytes) {
        m_left_out += pcm.size();
        co_return std::unexpected(AppError::config("local-whisper: audio exceeds maximum length (~12 min)"));
    }
    m_buffer.insert(m_buffer.end(), pcm.begin(), pcm.end());
    co_return std::expected<void, AppError> {};
}

SttResult<std::optional<SttEvent>> LocalWhisperProvider::recv()
{
    // The object is local, so no other code can signal it: the wait ends through cancellation, and
    // a caller has to race it against something else.
    Notify never(co_await asio::this_coro::executor);
    co_await never.wait();
    co_return std::optional<SttEvent> {};
}

asio::awaitable<void> LocalWhisperProvider::event_ready()
{
    Notify never(co_await asio::this_coro::executor);
    co_await never.wait();
}

SttResult<std::optional<std::string>> LocalWhisperProvider::finalize()
{
    if (!m_config)
        co_return std::optional<std::string> {};
    if (m_buffer.empty()) {
        log().info("{}: no audio buffered, skipping", local_whisper_id);
        co_return std::optional<std::string> {};
    }
    if (m_left_out > 0) {
        // 32000 is the bytes per second of this audio: 16000 samples of 2 bytes. So 96,000 bytes
        // are reported as 3.0 s.
        log().warn("{}: the recording is longer than the ~12 min limit: the first {:.1f}s are transcribed, the last {:.1f}s were left out",
            local_whisper_id, double(m_buffer.size()) / 32000.0, double(m_left_out) / 32000.0);
        m_left_out = 0;
    }
    auto run = std::make_shared<Run>();
    run->engine = m_engine;
    run->model = m_model;
    run->samples = pcm16_to_float(m_buffer);
    run->language = m_config->language;
    run->prompt = initial_prompt_for(m_config->dictionary_words);
    run->audio_ctx = m_audio_ctx;
    // The run has its own converted samples by now. With the buffer empty, a second `finalize`
    // returns no text and does not transcribe again.
    m_buffer = {};
    auto running = async_run(m_blocking, run, asio::use_awaitable);
    auto outcome = co_await std::move(running);
    if (!outcome)
        co_return std::unexpected(std::move(outcome).error());
    // A run that recognised nothing is reported like a recording without audio: success, but no
    // text.
    if (outcome->empty())
        co_return std::optional<std::string> {};
    co_return std::optional<std::string>(std::move(*outcome));
}

}
