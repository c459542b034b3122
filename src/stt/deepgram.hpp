#pragma once

// Deepgram live transcription ("nova-3") over WebSocket: audio goes out as one binary frame per
// `send_audio`, interim and final transcripts come back while the user speaks.
//
// connect: wss://{SAYO_DEEPGRAM_WS_ORIGIN}/v1/listen?model=nova-3&smart_format=…&language=…
//          (the config's language percent-encoded, so a stray "&" or blank cannot add or break
//          parameters; or "multi") …&sample_rate=…&channels=1, with
//          "Authorization: Token KEY"; three attempts (1 s, 2 s between), then Network.
// recv:    {"type":"Error","message":…} → Error event; a result with a non-empty
//          channel.alternatives[0].transcript → Final when "is_final" is true (with its
//          confidence), Partial otherwise; anything else → no event; text that is not JSON →
//          Config failure; socket errors → Error event; close frame / ended stream → no event.
// finalize: {"type":"CloseStream"}, then the results the service still sends for the audio it
//          had not settled, until its summary ("type":"Metadata"), its close, an error, or 3 s
//          after the last audio (1 s after CloseStream at least); then a close frame. Failures
//          are logged, never returned.
//          Returns the texts of those final results (each followed by a blank), or nullopt.

#include "stt/streaming_socket.hpp"
#include "stt/stt_provider.hpp"

namespace sayo::stt {

class DeepgramProvider final : public SttProvider {
public:
    // `limits` bound the connection (tests pass short ones).
    explicit DeepgramProvider(net::WsLimits limits = {}) : m_socket("Deepgram", limits) {}

    SttResult<void> connect(SttConfig config) override;
    SttResult<void> send_audio(std::span<std::uint8_t const> pcm) override;
    SttResult<std::optional<SttEvent>> recv() override;
    boost::asio::awaitable<void> event_ready() override;
    std::optional<RecvResult> try_recv() override;
    SttResult<std::optional<std::string>> finalize() override;
    std::chrono::milliseconds finalize_limit() const override { return m_socket.finish_limit(); }
    std::string name() const override { return "Deepgram Nova-3"; }

private:
    StreamingSocket m_socket;
};

// The listen URL for a session (exposed for tests).
std::string deepgram_listen_url(SttConfig const& config);

// The event for one text message of the service, or the parser's message as Config.
std::expected<std::optional<SttEvent>, AppError> deepgram_event(std::string_view message);
// The same for a message after CloseStream, which also says whether it is the service's last.
StreamingSocket::LateMessage deepgram_late_message(std::string_view message);

}
