/*
 * Moves a dictation between its states and cancels it on request. start and stop take the
 * operation lock, change the state by compare-and-exchange and hand over to the session or the
 * finish sequence, while abort skips the lock and forces Idle. The state is stored before it is
 * announced to the UI and the tray. Running tasks learn of a cancel from the abort flag, the
 * generation count and the signals in the STT task slot.
 */
#include "pipeline/pipeline_handle.hpp"

#include "core/app_handle.hpp"
#include "core/log.hpp"
#include "pipeline/capture.hpp"

namespace sayo::pipeline {

std::string tray_tooltip(PipelineState state)
{
    std::string title = "Sayo от Nolvik";
    switch (state) {
    case PipelineState::Idle: return title;
    case PipelineState::Recording: return title + " - Recording...";
    case PipelineState::Transcribing: return title + " - Transcribing...";
    case PipelineState::Polishing: return title + " - Processing...";
    case PipelineState::Outputting: return title + " - Outputting...";
    }
    return title;
}

std::shared_ptr<PipelineHandle> PipelineHandle::create(AppHandle& app, std::shared_ptr<net::HttpClient> http, asio::any_io_executor executor,
    asio::thread_pool& blocking, PipelineServices services)
{
    // The constructor is private, out of reach of std::make_shared; start and stop need a shared
    // owner for shared_from_this.
    return std::shared_ptr<PipelineHandle>(new PipelineHandle(app, std::move(http), std::move(executor), blocking, std::move(services)));
}

PipelineHandle::PipelineHandle(AppHandle& app, std::shared_ptr<net::HttpClient> http, asio::any_io_executor executor,
    asio::thread_pool& blocking, PipelineServices services)
    : m_app(app)
    , m_http(std::move(http))
    , m_executor(executor)
    , m_blocking(blocking)
    , m_services(std::move(services))
    , m_operation_lock(executor)
{
}

PipelineState PipelineHandle::state() const
{
    return m_state.load();
}

// Stores nothing: callers have changed m_state already.
void PipelineHandle::announce(PipelineState state)
{
    emit_event(m_app, event::state, wire_name(state));
    m_app.set_tray_tooltip(tray_tooltip(state));
    m_app.refresh_tray_labels();
}

void PipelineHandle::set_state(PipelineState state)
{
    m_state.store(state);
    announce(state);
}

asio::awaitable<void> PipelineHandle::start()
{
    auto self = shared_from_this();
    auto guard = co_await m_operation_lock.lock();
    // Cleared before the state test: a refused start still clears a pending abort.
    m_abort.store(false);
    auto expected = PipelineState::Idle;
    if (!m_state.compare_exchange_strong(expected, PipelineState::Recording))
        co_return;
    m_microphone_notice.store(MicrophoneNotice::None);
    announce(PipelineState::Recording);
    co_await start_session();
}

asio::awaitable<void> PipelineHandle::stop()
{
    auto self = shared_from_this();
    // Before the lock: waiting for a start still under way is part of what the user waits for.
    auto const released = std::chrono::steady_clock::now();
    auto guard = co_await m_operation_lock.lock();
    // Of two stops queued on the lock, the second no longer finds Recording and leaves without a
    // second finish sequence.
    auto expected = PipelineState::Recording;
    if (!m_state.compare_exchange_strong(expected, PipelineState::Transcribing))
        co_return;
    announce(PipelineState::Transcribing);
    // The finish sequence gives the operation lock up once it has taken the per-dictation slots,
    // before it waits for the transcript.
    auto finishing = finish(std::move(guard), released);
    co_await std::move(finishing);
}

void PipelineHandle::abort()
{
    log().info("Pipeline abort requested (current state: {})", log_name(m_state.load()));
    m_abort.store(true);
    // The next start clears the flag, so the count must move too: after 7 becomes 8, a task begun
    // as 7 stays stale.
    m_generation.fetch_add(1);
    if (auto capture = m_slots.capture.take())
        capture->stop();
    // Raising done here as well ends a wait on it before the task itself has exited.
    m_slots.stt_task.with([](std::optional<SttTaskHandle>& task) {
        if (task) {
            task->abort->notify();
            task->done->notify();
        }
    });
    m_slots.transcript.set({});
    // Drops only the slot's reference; quit copies the pointer before it calls abort, so the
    // samples outlive this.
    m_slots.recorded.set(nullptr);
    m_slots.stt_error.with([](SttErrorSlot& slot) { slot.error.reset(); });
    set_state(PipelineState::Idle);
}

}
