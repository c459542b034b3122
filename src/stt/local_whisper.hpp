#pragma once

// The local speech provider ("local-whisper"): whisper.cpp on this machine, nothing sent anywhere.
//
// It buffers like the Whisper-compatible provider (no partial results; `recv` never completes;
// the same ~12 min limit, refused chunks reported once) and on `finalize` runs the shared engine
// on the recorded samples on the blocking pool, with every core. The language setting maps to
// whisper's language ("multi": detected), the user's dictionary words go in as the initial prompt.
// An abort (the cancellation of the awaiting `||`) stops the model at its next step; `finalize`
// then ends at once, and the model finishes its step on the pool without anyone waiting.
// No key is needed. Errors are Config errors: no model file, a file that is not a model, a failed
// or aborted run.

#include "stt/local_whisper_engine.hpp"
#include "stt/stt_provider.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <memory>
#include <vector>

namespace sayo::stt {

inline constexpr char const* local_whisper_id = "local-whisper";

class LocalWhisperProvider final : public SttProvider {
public:
    static constexpr std::size_t max_buffer_bytes = 25'165'824;

    // `blocking` runs the model (the Runtime's blocking pool); `audio_ctx` 0 is the full window.
    LocalWhisperProvider(std::shared_ptr<LocalWhisperEngine> engine, std::filesystem::path model, boost::asio::any_io_executor blocking,
        int audio_ctx = 0);

    SttResult<void> connect(SttConfig config) override;
    SttResult<void> send_audio(std::span<std::uint8_t const> pcm) override;
    SttResult<std::optional<SttEvent>> recv() override;
    boost::asio::awaitable<void> event_ready() override;
    std::optional<RecvResult> try_recv() override { return std::nullopt; }
    SttResult<std::optional<std::string>> finalize() override;
    // Long recordings on a small CPU take a while; the engine has no time limit of its own.
    std::chrono::milliseconds finalize_limit() const override { return std::chrono::minutes(10); }
    std::string name() const override { return local_whisper_id; }

private:
    std::shared_ptr<LocalWhisperEngine> m_engine;
    std::filesystem::path m_model;
    boost::asio::any_io_executor m_blocking;
    int m_audio_ctx;
    std::vector<std::uint8_t> m_buffer;
    std::optional<SttConfig> m_config;
    std::size_t m_left_out {0};
};

// The initial prompt made of dictionary words: "Word, Other word." (empty for none).
std::string initial_prompt_for(std::span<std::string const> words);

// 16-bit little-endian PCM to the float samples whisper.cpp takes.
std::vector<float> pcm16_to_float(std::span<std::uint8_t const> pcm);

}
