/*
 * Sends a chat-completion request and turns the reply into one string. polish builds the URL and
 * body once, then loops: a send that cannot connect or times out, or a 5xx status, goes round
 * again after a pause, while a successful response goes to read_streamed or read_whole, depending
 * on whether a callback was given. One attempt counter covers both kinds of failure. Once a reader
 * has taken over the response its result is final, because pieces of the answer may already have
 * reached the callback.
 */
#include "llm/openai_provider.hpp"

#include "core/log.hpp"
#include "llm/chat_request.hpp"
#include "llm/chat_stream.hpp"
#include "llm/json_shape.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace sayo::llm {

namespace asio = boost::asio;

namespace {

// Counts all sends, the first one included. The retry log lines below spell out "/3" by hand, so
// they must change together with this value.
constexpr unsigned max_attempts = 3;

AppError cancelled()
{
    return net::to_app_error(net::HttpError::other(net::HttpError::Cause::Cancelled, "request cancelled"));
}

// The pause before attempt `attempt` + 1 (counted from 1): 1 s, then 2 s. False when cancelled.
asio::awaitable<bool> wait_before_retry(unsigned attempt)
{
    // `attempt` must be at least 1, since 0 would shift by a wrapped-around count. Attempt 1 gives
    // 1000 ms * 1, attempt 2 gives 1000 ms * 2.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1000) * (1u << (attempt - 1)));
    // as_tuple delivers the timer's error code as a value instead of an exception, which lets an
    // aborted wait become a plain false.
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
}

// Both references point into the frame of polish, which stays suspended, and so alive, until this
// coroutine is done.
asio::awaitable<std::expected<std::string, AppError>> read_streamed(net::HttpResponse& response, ChunkCallback const& on_chunk)
{
    ChatStream stream;
    while (stream.state() == ChatStream::State::Reading) {
        auto block = co_await response.next_block();
        if (!block)
            co_return std::unexpected(net::to_app_error(block.error())); // no retry once the answer has begun
        // A block without a value marks the end of the body; the checks below then judge what
        // arrived, just as they do after [DONE].
        if (!*block)
            break;
        stream.feed(**block, [&](std::string_view piece) { on_chunk(piece); });
    }
    // The stream ends at [DONE] even when the service keeps the connection open.
    response.cancel();
    // Tested before the content, so an overlong line fails the call even if earlier events gave
    // text. Pieces already passed to the callback are not taken back.
    if (stream.state() == ChatStream::State::LineTooLong)
        co_return std::unexpected(AppError::malformed(
            fmt::format("the service sent an event line longer than {} bytes", ChatStream::max_line_bytes)));
    if (stream.events() == 0) {
        // Not even one event: an answer we cannot read, which must not pass for an empty text.
        log().error("LLM streaming answer carried no event");
        co_return std::unexpected(AppError::malformed("the service answered with an empty event stream"));
    }
    if (stream.content().empty() && !stream.reasoning().empty()) {
        // Reasoning models sometimes answer only in their reasoning channel.
        log().warn("LLM content empty, using reasoning_content ({} chars) as output", stream.reasoning().size());
        // The callback gets this text too, as one piece, so that a caller who only listens to the
        // pieces is not left with nothing.
        on_chunk(stream.reasoning());
        co_return stream.reasoning();
    }
    if (stream.content().empty())
        log().error("LLM streaming returned no content and no reasoning_content");
    co_return stream.content();
}

// Reads only the first choice. Any level that is absent or of another type leaves the answer
// empty, and an empty answer is returned as a result, not as an error.
asio::awaitable<std::expected<std::string, AppError>> read_whole(net::HttpResponse& response)
{
    auto document = co_await response.json();
    if (!document)
        co_return std::unexpected(net::to_app_error(document.error()));
    std::string answer;
    // The const reference selects the const operator[], which requires the member to exist; hence
    // a contains() and a type check before each step down.
    auto const& d = *document;
    if (d.is_object() && d.contains("choices") && d["choices"].is_array() && !d["choices"].empty()) {
        auto const& choice = d["choices"][0];
        if (choice.is_object() && choice.contains("message") && choice["message"].is_object()) {
            auto const& message = choice["message"];
            if (message.contains("content") && message["content"].is_string())
                answer = message["content"].get<std::string>();
        }
    }
    // The answer may still carry the user's words (a reasoning member, a refusal quoting them):
    // its size and structure say what went wrong without them.
    if (answer.empty())
        log().warn("LLM non-streaming returned empty content; the response ({} bytes) has the shape {}", d.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size(), json_shape(d));
    co_return answer;
}

}

OpenAiProvider::OpenAiProvider(std::optional<net::HttpClient> client)
    : m_client(client ? std::move(*client) : net::HttpClient {})
{
}

// The parameters are held by value in the coroutine frame, so they outlive the caller's arguments
// across every suspension.
asio::awaitable<std::expected<std::string, AppError>> OpenAiProvider::polish(
    LlmConfig config, PolishRequest request, ChunkCallback on_chunk)
{
    auto const streaming = on_chunk ? Streaming::On : Streaming::Off;
    auto const body = chat_completion_body(config, request, streaming).dump();
    auto const url = config.base_url + "/chat/completions";
    log().debug("LLM request to {} (model {}, {} bytes, streaming {})", url, config.model, body.size(),
        streaming == Streaming::On);

    // With two 503 answers and then a 200, `attempt` goes 0, 1, 2 with pauses of 1 s and 2 s
    // between the sends, and the third response is read.
    for (unsigned attempt = 0;;) {
        auto response = co_await m_client.send(net::HttpRequest::post(url)
                .header("Authorization", "Bearer " + config.api_key)
                .json(body)
                .with_timeout(exchange_timeout));

        if (!response) {
            auto const& error = response.error();
            // At `attempt` 2 the sum is 3, so the third failure is returned to the caller whatever
            // its kind.
            bool const retry = attempt + 1 < max_attempts && (error.is_timeout() || error.is_connect());
            if (!retry)
                co_return std::unexpected(net::to_app_error(error));
            if (error.is_timeout())
                log().warn("LLM connection timeout (attempt {}/3), retrying", attempt + 1);
            else
                log().warn("LLM connection failed (attempt {}/3), retrying", attempt + 1);
            if (!co_await wait_before_retry(++attempt))
                co_return std::unexpected(cancelled());
            continue;
        }

        auto const status = response->status();
        // On the last attempt a 5xx skips this branch and falls to the success check below, which
        // reports it with its status and an excerpt of the body.
        if (status >= 500 && attempt + 1 < max_attempts) {
            // Nothing of this answer is needed: dropping it (and its connection) reads no body.
            response->cancel();
            log().warn("LLM server error {} (attempt {}/3), retrying", status, attempt + 1);
            if (!co_await wait_before_retry(++attempt))
                co_return std::unexpected(cancelled());
            continue;
        }
        if (!response->is_success()) {
            auto excerpt = co_await response->excerpt();
            co_return std::unexpected(AppError::api(status, std::move(excerpt)));
        }
        if (streaming == Streaming::On)
            co_return co_await read_streamed(*response, on_chunk);
        co_return co_await read_whole(*response);
    }
}

}
