// The body of stop(): end the recording, wait for the last words, polish when asked, deliver,
// report timings, keep the history row, and return to Idle.
#include "core/app_handle.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "llm/openai_provider.hpp"
#include "pipeline/capture.hpp"
#include "pipeline/pipeline_handle.hpp"
#include "recordings/kept_store.hpp"
#include "storage/config_manager.hpp"
#include "storage/history_store.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace sayo::pipeline {

using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

// Beyond the provider's own limit on its last answer, the STT task may still write the recording
// of a failure (fsynced) before it ends.
constexpr auto keep_allowance = std::chrono::seconds(5);

std::uint64_t ms(Clock::duration d)
{
    return whole_millis(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

}

void PipelineHandle::drop_stt_task(std::uint64_t generation)
{
    m_slots.stt_task.with([generation](std::optional<SttTaskHandle>& task) {
        if (task && task->generation == generation)
            task.reset();
    });
}

void PipelineHandle::write_history(storage::AppConfig const&, app_detector::TargetApp const& target, std::string const& raw,
    std::string const& final_text, std::optional<std::chrono::nanoseconds> recording, std::optional<std::chrono::nanoseconds> release_to_text)
{
    auto const& history = m_app.state().history;
    if (!history)
        return;
    auto millis = [](std::optional<std::chrono::nanoseconds> d) {
        return d ? std::optional<std::int64_t>(static_cast<std::int64_t>(whole_millis(*d))) : std::nullopt;
    };
    storage::NewHistoryRow row {storage::local_timestamp_now(), target.app_name, std::string(app_detector::app_type_name(target.app_type)), raw,
        final_text, std::nullopt, millis(recording), millis(release_to_text)};
    if (auto saved = history->append(row); !saved)
        log().error("Failed to save history: {}", saved.error());
}

asio::awaitable<void> PipelineHandle::finish(AsyncMutex::Guard guard, Clock::time_point released)
{
    auto const t0 = Clock::now();

    auto snapshot = m_slots.config.get();
    std::optional<std::string> selected;
    if (snapshot && snapshot->selected_text_enabled && m_services.capture_selected_text) {
        asio::steady_timer settle(m_executor, std::chrono::milliseconds(60));
        co_await settle.async_wait(asio::use_awaitable);
        auto capture = run_blocking(m_blocking, m_services.capture_selected_text);
        selected = co_await std::move(capture);
    }
    log().info("Selected text result: len={}", selected ? selected->size() : 0);
    m_slots.selected_text.set(selected);

    if (auto capture = m_slots.capture.take())
        capture->stop();

    auto task = m_slots.stt_task.get();

    auto config_slot = m_slots.config.take();
    auto config = config_slot ? *config_slot : read_config();
    // The keyboard connection opens while the speech service has the word.
    if (m_services.prepare_typing && config.output_mode == "keyboard")
        asio::post(m_blocking, m_services.prepare_typing);
    auto target_slot = m_slots.target_app.take();
    auto target = target_slot ? *target_slot : (m_services.detect_target_app ? m_services.detect_target_app() : app_detector::TargetApp {});
    auto words = m_slots.dictionary_words.take().value_or(std::vector<std::string> {});
    selected = m_slots.selected_text.take();
    // Taken now: once the lock is given up, a newer dictation may fill the slot with its own.
    auto const started = m_slots.recording_start.take();
    auto const recorded = m_slots.recorded.take();
    // Until this sequence ends, quitting finds the recording here.
    m_slots.undelivered.set(recorded);
    struct Undelivered {
        Guarded<std::shared_ptr<DictationAudio>>& slot;
        std::shared_ptr<DictationAudio> mine;
        ~Undelivered()
        {
            slot.with([this](std::shared_ptr<DictationAudio>& held) {
                if (held == mine)
                    held.reset();
            });
        }
    } const undelivered {m_slots.undelivered, recorded};
    // Every decision after a wait asks whether this dictation is still the current one: an
    // abort advances the generation, and so does the next start once it has a task of its own.
    auto const generation = task ? task->generation : m_generation.load();

    guard.unlock();

    if (task) {
        // The provider gives up by its own limits first; this limit only catches one that does not.
        auto const wait_limit = task->finalize_limit + keep_allowance;
        asio::steady_timer limit(m_executor, wait_limit);
        auto waited = co_await (task->done->wait() || limit.async_wait(asio::use_awaitable));
        bool const timed_out = waited.index() == 1;
        if (timed_out) {
            // The task is stopped, so that no late answer or request outlives the dictation;
            // every wait of the task races its abort signal.
            log().warn("STT timed out after {}ms", wait_limit.count());
            task->abort->notify();
            // Bounded: when the task ended in the same turn as the timer fired, its done signal
            // went to the wait the timer just cancelled and will not come again.
            asio::steady_timer stopped(m_executor, std::chrono::seconds(5));
            co_await (task->done->wait() || stopped.async_wait(asio::use_awaitable));
        } else {
            log().debug("STT task completed");
        }

        if (!is_current(generation)) {
            log().info("Ignoring stale or aborted STT task");
            drop_stt_task(task->generation);
            co_return;
        }
        auto reported = m_slots.stt_error.with([&](SttErrorSlot& slot) {
            if (slot.generation == task->generation && slot.error) {
                slot.error.reset();
                return true;
            }
            return false;
        });
        if (reported) {
            set_state(PipelineState::Idle);
            drop_stt_task(task->generation);
            co_return;
        }
        if (timed_out) {
            // Whatever part of the transcript came is not the dictation: it stays undelivered,
            // and the recording is kept with the time limit as its reason.
            auto const error = AppError::timeout(std::chrono::duration_cast<std::chrono::nanoseconds>(wait_limit));
            auto keeping = keep_recording(recorded, error.display(), error_payload_from(error).code);
            auto kept = co_await std::move(keeping);
            drop_stt_task(task->generation);
            if (!is_current(generation))
                co_return;
            emit_event(m_app, event::error, error_payload_from(error).to_json());
            announce_kept(kept);
            set_state(PipelineState::Idle);
            co_return;
        }
    } else {
        log().warn("No STT session was available to wait for");
    }

    auto early_exit = [&] {
        if (task)
            drop_stt_task(task->generation);
    };

    if (!is_current(generation)) {
        log().info("Pipeline aborted after STT wait");
        early_exit();
        co_return;
    }

    std::string raw(text::trim(m_slots.transcript.get()));
    if (raw.empty()) {
        emit_event(m_app, event::error, PipelineErrorPayload::stt_no_speech_detected().to_json());
        set_state(PipelineState::Idle);
        early_exit();
        co_return;
    }

    auto const stt_duration = Clock::now() - t0;
    log().info("[Pipeline Timing] STT finalize: {}ms", ms(stt_duration));

    if (!is_current(generation)) {
        log().info("Pipeline aborted before LLM/output");
        early_exit();
        co_return;
    }

    // Set when the text reached the user: the output step has returned with it typed, pasted or
    // on the clipboard. A failed delivery leaves it empty, and the row keeps no time.
    std::optional<Clock::time_point> delivered_at;
    auto deliver = [this, &config, &target, &recorded, &delivered_at, generation](std::string text) -> asio::awaitable<void> {
        set_state(PipelineState::Outputting);
        // The window the text would go into now: the focus may have moved since the recording began.
        std::optional<app_detector::TargetApp> into;
        if (m_services.detect_target_app) {
            auto detecting = run_blocking(m_blocking, m_services.detect_target_app);
            into = co_await std::move(detecting);
        }
        if (!is_current(generation)) {
            // Aborted while the window was asked for: nothing goes out, as after any abort.
            log().info("Pipeline aborted before output, skipping it");
            co_return;
        }
        if (into && into->owner == platform::WindowOwner::ThisProcess) {
            // Keys typed into Sayo's own window would land in its fields or press its focused
            // button: the windows show the text (they have its "stt:final"), the history keeps it.
            log().info("The focused window is Sayo's own: the text is shown, not typed");
            delivered_at = Clock::now();
            emit_event(m_app, event::warning, PipelineErrorPayload {"output_own_window", std::nullopt}.to_json());
            emit_event(m_app, event::target_app, target.app_name);
            co_return;
        }
        auto const window_id = into ? into->window_id : std::uint64_t {0};
        auto const process_id = into ? into->process_id : std::uint32_t {0};
        auto const separator = output::separator_before(text, window_id, process_id, Clock::now(), m_previous_delivery.get());
        std::string sent = std::string(separator) + text;
        std::expected<output::Delivery, std::string> delivered = std::unexpected(std::string("no text output is available in this process"));
        if (m_services.output_text) {
            auto output = m_services.output_text(sent, config);
            delivered = co_await std::move(output);
        }
        if (delivered) {
            delivered_at = Clock::now();
            // Only what reached the window itself can be continued there.
            bool const in_window = delivered->method == output::DeliveryMethod::Typed || delivered->method == output::DeliveryMethod::Pasted;
            m_previous_delivery.set(in_window ? output::delivery_record(sent, window_id, process_id, *delivered_at) : std::nullopt);
            if (auto const& warning = delivered->warning)
                emit_event(m_app, event::warning, PipelineErrorPayload {warning->code, warning->details}.to_json());
            emit_event(m_app, event::target_app, target.app_name);
            co_return;
        }
        // What the window holds now is unknown: the next text is not joined to anything.
        m_previous_delivery.set(std::nullopt);
        // Nothing reached the user: the recording is kept before the failure is told.
        auto keeping = keep_recording(recorded, fmt::format("Output failed: {}", delivered.error()), output_error_code(delivered.error()));
        auto kept = co_await std::move(keeping);
        report_output_error(m_app, delivered.error());
        announce_kept(kept);
    };

    std::string final_text = raw;
    Clock::duration llm_duration {};
    if (config.polish_enabled && !config.llm_api_key.empty()) {
        set_state(PipelineState::Polishing);
        auto const polish_start = Clock::now();
        llm::OpenAiProvider client(m_http ? std::optional<net::HttpClient>(*m_http) : std::nullopt);
        llm::LlmConfig llm_config {config.llm_api_key, config.llm_model, config.llm_base_url, 0.3, 4096};
        llm::PolishRequest request {raw, words, config.target_lang, selected, config.translate_enabled, target.app_type};
        auto* app = &m_app;
        llm::ChunkCallback on_chunk = [app](std::string_view piece) { emit_event(*app, event::llm_chunk, std::string(piece)); };
        auto polishing = client.polish(std::move(llm_config), std::move(request), std::move(on_chunk));
        auto polished = co_await std::move(polishing);
        llm_duration = Clock::now() - polish_start;
        // An answer without any text would replace the words with nothing: it fails like any
        // other unusable answer, and the raw transcript goes out instead.
        if (polished && text::trim(*polished).empty())
            polished = std::unexpected(AppError::api(200, "the polishing service answered without any text"));
        if (polished) {
            if (!is_current(generation)) {
                log().info("Pipeline aborted after LLM polish, skipping output");
            } else {
                auto delivery = deliver(*polished);
                co_await std::move(delivery);
                final_text = *polished;
                log().info("[Pipeline Timing] LLM polish: {}ms", ms(llm_duration));
            }
        } else if (!is_current(generation)) {
            log().info("Pipeline aborted after LLM error, skipping output");
        } else {
            log().error("LLM polish failed: {}, outputting raw text", polished.error().display());
            emit_event(m_app, event::error, llm_error_payload(polished.error()).to_json());
            auto delivery = deliver(raw);
            co_await std::move(delivery);
            log().info("[Pipeline Timing] LLM polish: {}ms", ms(llm_duration));
        }
    } else {
        auto delivery = deliver(raw);
        co_await std::move(delivery);
    }

    auto const total = Clock::now() - t0;
    std::optional<std::chrono::nanoseconds> recording;
    if (started)
        recording = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - *started);
    log().info("[Pipeline Timing] Total stop(): {}ms (STT: {}ms, LLM: {}ms, Output+Save: {}ms)", ms(total), ms(stt_duration), ms(llm_duration),
        ms(total) - ms(stt_duration) - ms(llm_duration));
    emit_event(m_app, event::timing,
        timing_payload(std::chrono::duration_cast<std::chrono::nanoseconds>(stt_duration), std::chrono::duration_cast<std::chrono::nanoseconds>(llm_duration),
            std::chrono::duration_cast<std::chrono::nanoseconds>(total), recording));

    std::optional<std::chrono::nanoseconds> release_to_text;
    if (delivered_at)
        release_to_text = std::chrono::duration_cast<std::chrono::nanoseconds>(*delivered_at - released);
    auto saving = run_blocking(m_blocking, [this, config, target, raw, final_text, recording, release_to_text] {
        write_history(config, target, raw, final_text, recording, release_to_text);
    });
    co_await std::move(saving);

    if (task)
        drop_stt_task(task->generation);
    auto idle = finish_to_idle(generation);
    co_await std::move(idle);
}

asio::awaitable<void> PipelineHandle::finish_to_idle(std::uint64_t generation)
{
    // Under the operation lock a start is either not begun (an abort left its flag set) or
    // complete (it cleared the flag and owns the state), never half-way.
    auto guard = co_await m_operation_lock.lock();
    if (m_generation.load() == generation || m_abort.load())
        set_state(PipelineState::Idle);
}

}
