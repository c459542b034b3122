// Keeping the recording of a dictation that ended without delivered text, so that a failed
// speech service, a refused key or a failed delivery never costs the user what they said.
#include "core/app_handle.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "pipeline/pipeline_handle.hpp"
#include "recordings/kept_store.hpp"
#include "storage/config_manager.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace sayo::pipeline {

using namespace boost::asio::experimental::awaitable_operators;

// Moves what is left of the chunk stream into `recorded`. True means the stream closed while this
// dictation was still the current one; an abort signal or a newer generation gives false, and the
// chunks appended so far stay in `recorded`.
asio::awaitable<bool> PipelineHandle::take_remaining_audio(std::uint64_t generation, SttTaskHandle const& handle, audio::ChunkReceiver& chunks,
    DictationAudio& recorded)
{
    while (is_current(generation)) {
        if (handle.abort->try_take())
            co_return false;
        // Chunks already waiting are taken without suspending; the coroutine sleeps only once the
        // channel is empty but still open.
        auto chunk = chunks.try_receive();
        if (chunk) {
            recorded.append(*chunk);
            continue;
        }
        if (chunk.error() == audio::NoChunk::Closed)
            co_return is_current(generation);
        // Whichever wait ends first cancels the other; index 0 is the abort signal.
        auto woken = co_await (handle.abort->wait() || chunks.async_wait_ready());
        if (woken.index() == 0)
            co_return false;
    }
    co_return false;
}

namespace {

// Writes the recording (blocking); nothing when it has no audio or was kept already.
std::optional<recordings::KeptRecording> keep_now(storage::StoreService& stores, DictationAudio& recorded, std::string const& reason, std::string const& code)
{
    try {
        if (!recorded.claim_keeping()) {
            log().debug("The recording of this dictation is kept already");
            return std::nullopt;
        }
        auto const samples = recorded.samples();
        if (samples.empty()) {
            log().info("The failed dictation had no audio; nothing to keep");
            return std::nullopt;
        }
        recordings::KeptLimits limits;
        if (auto settings = stores.open(storage::settings_file_name))
            limits = recordings::read_kept_limits(**settings);
        auto const& target = recorded.target();
        recordings::FailedDictation failed {samples, reason, target.app_name, std::string(app_detector::app_type_name(target.app_type)),
            recorded.provider(), code};
        auto kept = recordings::KeptStore(stores.data_dir()).keep(failed, limits);
        if (!kept) {
            log().error("Failed to keep the recording of the failed dictation: {}", kept.error());
            return std::nullopt;
        }
        return std::move(*kept);
    } catch (std::exception const& e) {
        log().error("Failed to keep the recording of the failed dictation: {}", e.what());
        return std::nullopt;
    }
}

}

asio::awaitable<std::optional<recordings::KeptRecording>> PipelineHandle::keep_recording(std::shared_ptr<DictationAudio> recorded, std::string reason, std::string code)
{
    auto const& stores = m_app.state().stores;
    if (!recorded || !stores)
        co_return std::nullopt;
    auto keeping = run_blocking(m_blocking, [recorded, stores, reason = std::move(reason), code = std::move(code)] { return keep_now(*stores, *recorded, reason, code); });
    co_return co_await std::move(keeping);
}

void PipelineHandle::quit()
{
    auto const state = m_state.load();
    std::shared_ptr<DictationAudio> recorded;
    std::string reason;
    if (state == PipelineState::Recording) {
        recorded = m_slots.recorded.get();
        reason = "Interrupted: Sayo was quit during the recording";
    } else if (state == PipelineState::Transcribing || state == PipelineState::Polishing) {
        // Until the finish sequence has taken the recording (it first copies the selected text,
        // which may wait on a slow clipboard owner), the recording is still in its own slot.
        recorded = m_slots.undelivered.get();
        if (!recorded)
            recorded = m_slots.recorded.get();
        reason = "Interrupted: Sayo was quit before the text was delivered";
    }
    // The microphone closes and every task of the dictation stops first: what the STT task
    // took until now is the recording.
    abort();
    auto const& stores = m_app.state().stores;
    if (!recorded || !stores)
        return;
    if (auto kept = keep_now(*stores, *recorded, reason, "interrupted"))
        log().info("Kept the recording of the dictation that quitting interrupted ({} ms): {}", kept->duration_ms, kept->id);
}

// Apart from keep_recording so that finish() can send the error event first and this one after it.
void PipelineHandle::announce_kept(std::optional<recordings::KeptRecording> const& kept)
{
    if (kept)
        emit_event(m_app, event::recording_kept, recordings::to_json(*kept));
}

}
