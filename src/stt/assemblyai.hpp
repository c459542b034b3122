#pragma once

// AssemblyAI streaming (version 3, formatted turns) over WebSocket. Session mechanics as
// DeepgramProvider (StreamingSocket); what differs:
//
// connect: wss://{SAYO_ASSEMBLYAI_WS_ORIGIN}/v3/ws?sample_rate=…&format_turns=true with
//          "Authorization: KEY" (no prefix); the config's language and smart_format are unused.
// recv:    "Turn" with a non-empty "transcript" → Final (confidence 1.0) when
//          "turn_is_formatted" is true, Partial otherwise; "Begin" → logged, no event;
//          "Error" → Error event with "error" (or "Unknown error"); "Termination" → logged,
//          SessionEnded; anything else → no event.
// finalize: {"type":"Terminate"}, then the turns the service still sends, until "Termination",
//          its close, an error, or 3 s after the last audio (1 s after Terminate at least); then
//          a close frame. Returns the formatted turns among them (each followed by a blank), or
//          nullopt.

#include "stt/streaming_socket.hpp"
#include "stt/stt_provider.hpp"

namespace sayo::stt {

class AssemblyAiProvider final : public SttProvider {
public:
    // `limits` bound the connection (tests pass short ones).
    explicit AssemblyAiProvider(net::WsLimits limits = {}) : m_socket("AssemblyAI", limits) {}

    SttResult<void> connect(SttConfig config) override;
    SttResult<void> send_audio(std::span<std::uint8_t const> pcm) override;
    SttResult<std::optional<SttEvent>> recv() override;
    boost::asio::awaitable<void> event_ready() override;
    std::optional<RecvResult> try_recv() override;
    SttResult<std::optional<std::string>> finalize() override;
    std::chrono::milliseconds finalize_limit() const override { return m_socket.finish_limit(); }
    std::string name() const override { return "AssemblyAI"; }

private:
    RecvResult session_event(std::string_view message);

    StreamingSocket m_socket;
};

std::string assemblyai_streaming_url(SttConfig const& config);

// The event for one text message of the service, or the parser's message as Config.
std::expected<std::optional<SttEvent>, AppError> assemblyai_event(std::string_view message);

}
