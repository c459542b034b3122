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

// An empty result means nothing was kept: no recording, no stores, no audio or a failed write.
// None of these is passed on as an error, so the caller can still report the failure that brought
// it here.
asio::awaitable<std::optional<recordings::KeptRecording>> PipelineHandle::keep_recording(std::shared_ptr<DictationAudio> recorded, std::string reason)
{
    auto const& stores = m_app.state().stores;
    if (!recorded || !stores)
        co_return std::nullopt;
    // Runs on the blocking pool because it writes to disk. The lambda shares ownership of the
    // recording and the stores, so both outlive an abort that clears the slot meanwhile.
    auto keeping = run_blocking(m_blocking, [recorded, stores, reason = std::move(reason)]() -> std::optional<recordings::KeptRecording> {
        try {
            auto const samples = recorded->samples();
            if (samples.empty()) {
                log().info("The failed dictation had no audio; nothing to keep");
                return std::nullopt;
            }
            recordings::KeptLimits limits;
            // If the settings cannot be opened, the default limits apply and the recording is
            // still kept.
            if (auto settings = stores->open(storage::settings_file_name))
                limits = recordings::read_kept_limits(**settings);
            auto const& target = recorded->target();
            recordings::FailedDictation failed {samples, reason, target.app_name, std::string(app_detector::app_type_name(target.app_type)),
                recorded->provider()};
            auto kept = recordings::KeptStore(stores->data_dir()).keep(failed, limits);
            if (!kept) {
                log().error("Failed to keep the recording of the failed dictation: {}", kept.error());
                return std::nullopt;
            }
            return std::move(*kept);
        } catch (std::exception const& e) {
            log().error("Failed to keep the recording of the failed dictation: {}", e.what());
            return std::nullopt;
        }
    });
    co_return co_await std::move(keeping);
}

// Apart from keep_recording so that finish() can send the error event first and this one after it.
void PipelineHandle::announce_kept(std::optional<recordings::KeptRecording> const& kept)
{
    if (kept)
        emit_event(m_app, event::recording_kept, recordings::to_json(*kept));
}

}
