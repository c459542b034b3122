/*
 * Builds the streaming URL, turns the service's JSON text messages into SttEvents, and runs one
 * session over a StreamingSocket that connecting, sending, receiving and finishing share. While
 * the session runs, a message taken from the socket goes through session_event, which parses it
 * with assemblyai_event and prepares the socket once the session has ended. During finalize the
 * socket gets a callback that calls the parser directly. The parser keeps no state between
 * messages, so it can be used without a socket.
 */
#include "stt/assemblyai.hpp"

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "net/endpoints.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace sayo::stt {

namespace {

// A member of another type counts as absent: {"id":7} yields the fallback. Calling
// get<std::string> on it would throw, and the callers do not catch that.
std::string string_member(nlohmann::json const& object, char const* name, std::string fallback)
{
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

}

std::string assemblyai_streaming_url(SttConfig const& config)
{
    return fmt::format("{}/v3/ws?sample_rate={}&format_turns=true", net::endpoints::resolve(net::endpoints::assemblyai_ws), config.sample_rate);
}

std::expected<std::optional<SttEvent>, AppError> assemblyai_event(std::string_view message)
{
    nlohmann::json document;
    // The parser's exception is the only way to its message; it does not leave this function.
    try {
        document = nlohmann::json::parse(message);
    } catch (nlohmann::json::exception const& e) {
        // The message quotes the offending bytes, which need not be UTF-8.
        return std::unexpected(AppError::config(text::valid_utf8(e.what())));
    }
    // Valid JSON that is not an object, such as [] or 3, gives no event; only text that fails to
    // parse takes the error side.
    if (!document.is_object())
        return std::optional<SttEvent> {};
    auto const type = string_member(document, "type", "");
    if (type == "Turn") {
        auto transcript = string_member(document, "transcript", "");
        if (transcript.empty())
            return std::optional<SttEvent> {};
        auto formatted = document.find("turn_is_formatted");
        // The type test must come before get<bool>, which throws on other types, and the try above
        // covers only the parse. A flag that is missing or sent as the text "true" therefore gives
        // a partial.
        if (formatted != document.end() && formatted->is_boolean() && formatted->get<bool>())
            return std::optional(SttEvent::final_result(std::move(transcript), 1.0f));
        return std::optional(SttEvent::partial(std::move(transcript)));
    }
    if (type == "Begin") {
        log().info("AssemblyAI session started: {}", string_member(document, "id", ""));
        return std::optional<SttEvent> {};
    }
    if (type == "Error")
        return std::optional(SttEvent::error(string_member(document, "error", "Unknown error")));
    if (type == "Termination") {
        log().info("AssemblyAI session terminated");
        return std::optional(SttEvent::session_ended());
    }
    return std::optional<SttEvent> {};
}

SttResult<void> AssemblyAiProvider::connect(SttConfig config)
{
    auto connecting = m_socket.connect(assemblyai_streaming_url(config), {{"Authorization", config.api_key}});
    auto connected = co_await std::move(connecting);
    if (!connected) {
        auto error = std::move(connected).error();
        // A URL that cannot be used comes from the SAYO_* override, if any: name it.
        if (error.kind() == AppError::Kind::Config && error.message().find("URL") != std::string::npos)
            error = AppError::config(error.message() + net::endpoints::override_note(net::endpoints::assemblyai_ws));
        co_return std::unexpected(std::move(error));
    }
    log().info("AssemblyAI WebSocket connected");
    co_return std::expected<void, AppError> {};
}

SttResult<void> AssemblyAiProvider::send_audio(std::span<std::uint8_t const> pcm)
{
    co_return co_await m_socket.send_audio(pcm);
}

SttResult<std::optional<SttEvent>> AssemblyAiProvider::recv()
{
    auto incoming = co_await m_socket.next();
    switch (incoming.kind) {
    case StreamingSocket::Incoming::Kind::Nothing: co_return std::optional<SttEvent> {};
    case StreamingSocket::Incoming::Kind::Error: co_return std::optional(SttEvent::error(std::move(incoming.data)));
    case StreamingSocket::Incoming::Kind::Text: break;
    }
    co_return session_event(incoming.data);
}

boost::asio::awaitable<void> AssemblyAiProvider::event_ready()
{
    co_await m_socket.ready();
}

// The outer nullopt says the socket handed over nothing; a RecvResult around an empty optional
// says something was taken that makes no event. Unlike recv, this does not suspend.
std::optional<SttProvider::RecvResult> AssemblyAiProvider::try_recv()
{
    auto incoming = m_socket.try_next();
    if (!incoming)
        return std::nullopt;
    switch (incoming->kind) {
    case StreamingSocket::Incoming::Kind::Nothing: return RecvResult(std::optional<SttEvent> {});
    case StreamingSocket::Incoming::Kind::Error: return RecvResult(std::optional(SttEvent::error(std::move(incoming->data))));
    case StreamingSocket::Incoming::Kind::Text: break;
    }
    return session_event(incoming->data);
}

// Both recv and try_recv end here, so the socket learns of the session's end whichever one the
// caller uses. The condition works from the outside in: the parse succeeded, there is an event,
// then its kind.
SttProvider::RecvResult AssemblyAiProvider::session_event(std::string_view message)
{
    auto event = assemblyai_event(message);
    // After "Termination" the service closes the connection as the normal end of the session.
    if (event && *event && (*event)->kind == SttEvent::Kind::SessionEnded)
        m_socket.expect_close();
    return event;
}

// The callback bypasses session_event, so expect_close is not called for messages that arrive
// while finishing. Its false flags no message as the last; a "Termination" shows only as its
// SessionEnded event.
SttResult<std::optional<std::string>> AssemblyAiProvider::finalize()
{
    // "Termination" (a SessionEnded event) is the service's last message.
    auto finishing = m_socket.finish(R"({"type":"Terminate"})", [](std::string_view message) {
        return StreamingSocket::LateMessage {assemblyai_event(message), false};
    });
    co_return co_await std::move(finishing);
}

}
