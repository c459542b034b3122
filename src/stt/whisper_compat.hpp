#pragma once

// The batch provider for every endpoint that speaks the Whisper transcription interface (a
// multipart POST of one WAV file plus a model name, answered by JSON with a "text" member).
//
// It only buffers PCM while the user speaks (no partial results; `recv` never completes) and
// uploads the whole recording on `finalize`:
//   - form parts in this order: "model", "file" (WAV, "audio.wav", audio/wav), "language" when
//     the config has one other than "multi", then the preset's extra fields;
//   - "Authorization: Bearer KEY" only when the key is not blank; 60 s limit per request;
//   - up to three requests: timeouts and 5xx answers are retried after 1 s, then 2 s; refused
//     connections, 4xx and unreadable JSON are not;
//   - errors: Api(status, first 200 bytes of the body) for refused answers, Timeout/Network for
//     transport failures, Config for a 2xx body that is not JSON.
// The buffer holds at most 24 MiB of PCM (~12 min at 16 kHz); the chunk that would overflow and
// every later one are refused with Config, the earlier audio stays buffered, and finalize warns
// once how much was sent and how much left out.
// A 2xx answer that is not JSON, or whose "text" is neither a string nor null, is a Config error
// (an unreadable answer is not silence); a body that breaks off is a Network (or Timeout) error.

#include "net/http_client.hpp"
#include "stt/stt_provider.hpp"
#include "stt/whisper_preset.hpp"

#include <chrono>
#include <vector>

namespace sayo::stt {

class WhisperCompatProvider final : public SttProvider {
public:
    static constexpr std::size_t max_buffer_bytes = 25'165'824;
    static constexpr std::chrono::milliseconds default_request_timeout {60'000};

    // `request_timeout` exists for tests; the product always uses the default.
    WhisperCompatProvider(WhisperPreset preset, net::HttpClient client, std::chrono::milliseconds request_timeout = default_request_timeout);

    SttResult<void> connect(SttConfig config) override;
    SttResult<void> send_audio(std::span<std::uint8_t const> pcm) override;
    SttResult<std::optional<SttEvent>> recv() override;
    // No partial results: never ready, nothing to take.
    boost::asio::awaitable<void> event_ready() override;
    std::optional<RecvResult> try_recv() override { return std::nullopt; }
    SttResult<std::optional<std::string>> finalize() override;
    // Every attempt's full time limit plus the pauses between attempts.
    std::chrono::milliseconds finalize_limit() const override;
    std::string name() const override { return m_preset.provider_id; }

    WhisperPreset const& preset() const { return m_preset; }

private:
    WhisperPreset m_preset;
    std::vector<std::uint8_t> m_buffer;
    std::optional<SttConfig> m_config;
    net::HttpClient m_client;
    std::chrono::milliseconds m_request_timeout;
    // Bytes refused since the buffer filled up; reported once by finalize.
    std::size_t m_left_out {0};
};

// The upload form for a recording already encoded as WAV, parts in the order above.
net::MultipartBody transcription_form(WhisperPreset const& preset, SttConfig const& config, std::string wav);

// What `finalize` does before the first request: the WAV encoding of `pcm` and the form.
net::MultipartBody prepare_upload(WhisperPreset const& preset, SttConfig const& config, std::span<std::uint8_t const> pcm);

}
