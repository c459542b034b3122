/*
 * Builds the listen URL, translates the service's JSON results into SttEvents, and runs a session
 * over one StreamingSocket. Parsing has two layers: parse_message turns text into a document or an
 * error, and event_of picks the event out of a document and cannot report failure. deepgram_event
 * joins them for messages received during the session, while deepgram_late_message does so for
 * those after CloseStream and also recognises the closing summary.
 */
#include "stt/deepgram.hpp"

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "net/endpoints.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace sayo::stt {

namespace asio = boost::asio;

// Everything but unreserved characters is escaped in the language, so "en&x=1" becomes
// "en%26x%3D1" and stays a single value. The sample rate must match the PCM later given to
// send_audio, since the binary frames do not state it.
std::string deepgram_listen_url(SttConfig const& config)
{
    return fmt::format("{}/v1/listen?model=nova-3&smart_format={}&language={}&punctuate=true&utterances=true"
                       "&interim_results=true&endpointing=150&encoding=linear16&sample_rate={}&channels=1",
        net::endpoints::resolve(net::endpoints::deepgram_ws), config.smart_format ? "true" : "false",
        boost::urls::encode(config.language.value_or("multi"), boost::urls::unreserved_chars), config.sample_rate);
}

namespace {

std::expected<nlohmann::json, AppError> parse_message(std::string_view message)
{
    // The parser's exception is the only way to its message; it does not leave this function.
    try {
        return nlohmann::json::parse(message);
    } catch (nlohmann::json::exception const& e) {
        // The message quotes the offending bytes, which need not be UTF-8.
        return std::unexpected(AppError::config(text::valid_utf8(e.what())));
    }
}

// Each member is looked up and type-checked before use, because get throws on a wrong type and
// nothing here catches it. An unexpected shape therefore gives no event. "Error" is tested first,
// as such a message needs no channel.
std::optional<SttEvent> event_of(nlohmann::json const& document)
{
    if (!document.is_object())
        return std::nullopt;
    if (auto type = document.find("type"); type != document.end() && type->is_string() && *type == "Error") {
        auto text = document.find("message");
        return SttEvent::error(text != document.end() && text->is_string() ? text->get<std::string>() : "Unknown error");
    }

    // Points into the document and is valid only as long as that lives. The events take copies of
    // the text, so they can outlast it.
    nlohmann::json const* alternative = nullptr;
    if (auto channel = document.find("channel"); channel != document.end() && channel->is_object()) {
        auto alternatives = channel->find("alternatives");
        // Only the first alternative is used. The empty test must precede [0], since indexing a
        // const array out of range is undefined.
        if (alternatives != channel->end() && alternatives->is_array() && !alternatives->empty() && (*alternatives)[0].is_object())
            alternative = &(*alternatives)[0];
    }
    if (!alternative)
        return std::nullopt;
    auto transcript = alternative->find("transcript");
    // An empty transcript is dropped whether or not it is final. get_ref looks at the string
    // without copying it and needs the is_string test before it.
    if (transcript == alternative->end() || !transcript->is_string() || transcript->get_ref<std::string const&>().empty())
        return std::nullopt;

    auto is_final = document.find("is_final");
    // Only a JSON true makes a result final; a missing flag or the text "true" leaves it partial.
    if (is_final != document.end() && is_final->is_boolean() && is_final->get<bool>()) {
        auto confidence = alternative->find("confidence");
        // A final result without a numeric confidence is still delivered, with 0.0.
        float const value = confidence != alternative->end() && confidence->is_number() ? confidence->get<float>() : 0.0f;
        return SttEvent::final_result(transcript->get<std::string>(), value);
    }
    return SttEvent::partial(transcript->get<std::string>());
}

}

std::expected<std::optional<SttEvent>, AppError> deepgram_event(std::string_view message)
{
    auto document = parse_message(message);
    if (!document)
        return std::unexpected(std::move(document).error());
    return event_of(*document);
}

StreamingSocket::LateMessage deepgram_late_message(std::string_view message)
{
    auto document = parse_message(message);
    // Text that is not JSON is passed on as an error but not flagged as the last message.
    if (!document)
        return {std::unexpected(std::move(document).error()), false};
    // The summary of the stream is the service's last message after CloseStream.
    if (document->is_object()) {
        auto type = document->find("type");
        // The summary carries no transcript, so it is reported as no event plus the flag that
        // nothing more follows. During the session deepgram_event gives "Metadata" no such
        // meaning.
        if (type != document->end() && type->is_string() && *type == "Metadata")
            return {std::optional<SttEvent> {}, true};
    }
    return {event_of(*document), false};
}

// The config is taken by value, so it stays in the coroutine's frame while the connection attempt
// is suspended.
SttResult<void> DeepgramProvider::connect(SttConfig config)
{
    auto connecting = m_socket.connect(deepgram_listen_url(config), {{"Authorization", "Token " + config.api_key}});
    auto connected = co_await std::move(connecting);
    if (!connected) {
        auto error = std::move(connected).error();
        // A URL that cannot be used comes from the SAYO_* override, if any: name it.
        if (error.kind() == AppError::Kind::Config && error.message().find("URL") != std::string::npos)
            error = AppError::config(error.message() + net::endpoints::override_note(net::endpoints::deepgram_ws));
        co_return std::unexpected(std::move(error));
    }
    log().info("Deepgram WebSocket connected!");
    co_return std::expected<void, AppError> {};
}

SttResult<void> DeepgramProvider::send_audio(std::span<std::uint8_t const> pcm)
{
    co_return co_await m_socket.send_audio(pcm);
}

SttResult<std::optional<SttEvent>> DeepgramProvider::recv()
{
    auto incoming = co_await m_socket.next();
    // A socket error comes back as an Error event inside a successful result, and Nothing as a
    // success without an event. The error side of recv is thus left to messages that fail to
    // parse.
    switch (incoming.kind) {
    case StreamingSocket::Incoming::Kind::Nothing: co_return std::optional<SttEvent> {};
    case StreamingSocket::Incoming::Kind::Error: co_return std::optional(SttEvent::error(std::move(incoming.data)));
    case StreamingSocket::Incoming::Kind::Text: break;
    }
    co_return deepgram_event(incoming.data);
}

boost::asio::awaitable<void> DeepgramProvider::event_ready()
{
    co_await m_socket.ready();
}

// Three outcomes must be kept apart: nullopt when the socket handed over nothing, a RecvResult
// without an event when what was taken yields none, and a RecvResult with an event or a parse
// error.
std::optional<SttProvider::RecvResult> DeepgramProvider::try_recv()
{
    auto incoming = m_socket.try_next();
    if (!incoming)
        return std::nullopt;
    switch (incoming->kind) {
    case StreamingSocket::Incoming::Kind::Nothing: return RecvResult(std::optional<SttEvent> {});
    case StreamingSocket::Incoming::Kind::Error: return RecvResult(std::optional(SttEvent::error(std::move(incoming->data))));
    case StreamingSocket::Incoming::Kind::Text: break;
    }
    return deepgram_event(incoming->data);
}

SttResult<std::optional<std::string>> DeepgramProvider::finalize()
{
    // The socket calls deepgram_late_message for what arrives after CloseStream, so its flag, not
    // a fixed count of messages, marks the service's last one.
    auto finishing = m_socket.finish(R"({"type":"CloseStream"})", deepgram_late_message);
    co_return co_await std::move(finishing);
}

}
