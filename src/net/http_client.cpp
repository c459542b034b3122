/*
 * Runs HTTP exchanges as coroutines on top of a shared transfer engine. send() prepares a
 * Transfer, attaches a Reader, starts the transfer and waits for the header fields; the
 * HttpResponse it returns takes the body out of the same Transfer through next_block(), on which
 * text(), json() and excerpt() are built. The Transfer's mutex guards its progress fields, and no
 * lock is held across a co_await or a call into the engine. m_ended belongs to the reading side:
 * once it is set, reads fail as cancelled and cancel() does nothing.
 */
#include "net/http_client.hpp"

#include "net/curl_engine.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <strings.h>

namespace sayo::net {

namespace asio = boost::asio;

namespace {

HttpError cancelled_error()
{
    return HttpError::other(HttpError::Cause::Cancelled, "request cancelled");
}

// Waits for the engine to report progress to `reader`; false when the awaiting coroutine was cancelled.
asio::awaitable<bool> wait_for_progress(detail::Reader& reader)
{
    // as_tuple delivers an aborted receive as an error code, so it becomes a return value here
    // instead of an exception.
    auto [ec] = co_await reader.channel().async_receive(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
}

}

std::optional<std::string_view> find_header(HttpHeaders const& headers, std::string_view name)
{
    for (auto const& [key, value] : headers) {
        // strncasecmp looks at name.size() bytes only, so without the length check "Content" would
        // match "Content-Type". The view returned points into `headers` and must not outlive it.
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            return value;
    }
    return std::nullopt;
}

// The reader is built from the member m_transfer because the parameter has been moved from by
// then; this relies on m_transfer being declared before m_reader.
HttpResponse::HttpResponse(std::shared_ptr<detail::Engine> engine, std::shared_ptr<detail::Transfer> transfer, asio::any_io_executor executor)
    : m_engine(std::move(engine))
    , m_transfer(std::move(transfer))
    , m_reader(std::make_unique<detail::Reader>(std::move(executor), m_transfer))
{
}

HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;

HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept
{
    if (this != &other) {
        // Stops the transfer held so far while its pointers are still here; once they are
        // overwritten this object can no longer reach it. `other` is left without a transfer, so
        // its own destructor has nothing to cancel.
        cancel();
        m_engine = std::move(other.m_engine);
        m_transfer = std::move(other.m_transfer);
        m_reader = std::move(other.m_reader);
        m_status = other.m_status;
        m_headers = std::move(other.m_headers);
        m_new_connections = other.m_new_connections;
        m_ended = other.m_ended;
    }
    return *this;
}

HttpResponse::~HttpResponse()
{
    cancel();
}

void HttpResponse::cancel()
{
    if (!m_transfer || m_ended)
        return;
    // Set even when the transfer has already finished, so that bytes still buffered are no longer
    // handed out.
    m_ended = true;
    {
        std::lock_guard lock(m_transfer->mutex);
        if (m_transfer->finished)
            return;
    }
    m_engine->cancel(m_transfer);
}

asio::awaitable<std::expected<std::optional<std::string>, HttpError>> HttpResponse::next_block()
{
    if (!m_transfer || m_ended)
        co_return std::unexpected(cancelled_error());
    auto& t = *m_transfer;
    for (;;) {
        {
            std::unique_lock lock(t.mutex);
            // Buffered bytes go out before the end or an error is looked at: a body that breaks
            // off with 10 KB unread gives those 10 KB first and the error on the next call. The
            // swap takes the whole buffer at once.
            if (!t.body.empty()) {
                std::string block;
                std::swap(block, t.body);
                // Noted under the lock and acted on after it; the buffer is empty now, so a paused
                // transfer has room to go on.
                bool const resume = t.paused;
                lock.unlock();
                if (resume)
                    m_engine->resume(m_transfer);
                co_return std::optional(std::move(block));
            }
            if (t.finished) {
                // The end of the body, or its error, is reported once; a further call fails as
                // cancelled.
                m_ended = true;
                if (t.error)
                    co_return std::unexpected(*t.error);
                co_return std::optional<std::string>();
            }
        }
        // A wake-up does not say what changed, so the loop goes back and looks at the state again
        // under the lock.
        if (!co_await wait_for_progress(*m_reader)) {
            cancel();
            co_return std::unexpected(cancelled_error());
        }
    }
}

asio::awaitable<std::expected<std::string, HttpError>> HttpResponse::text(std::size_t max_bytes)
{
    std::string all;
    for (;;) {
        auto block = co_await next_block();
        if (!block)
            co_return std::unexpected(std::move(block).error());
        if (!*block)
            co_return all;
        // Checked before appending, so `all` stays within the limit, and a body of exactly
        // max_bytes passes. With a limit of 100, blocks of 60 and 50 bytes fail at the second
        // (110), and the first 60 are discarded.
        if (all.size() + (*block)->size() > max_bytes) {
            cancel();
            co_return std::unexpected(HttpError::other(HttpError::Cause::TooLarge,
                fmt::format("the response body is larger than {} bytes", max_bytes)));
        }
        if (all.empty())
            all = std::move(**block);
        else
            all += **block;
    }
}

asio::awaitable<std::expected<nlohmann::json, HttpError>> HttpResponse::json(std::size_t max_bytes)
{
    // A failed read keeps its own cause, which lets callers tell it from a body that arrived but
    // did not decode.
    auto body = co_await text(max_bytes);
    if (!body)
        co_return std::unexpected(std::move(body).error());
    // The parser's exception is the only way to its message (where decoding stopped); it does
    // not leave this function.
    try {
        co_return nlohmann::json::parse(*body);
    } catch (nlohmann::json::exception const& e) {
        co_return std::unexpected(HttpError::other(HttpError::Cause::Decode,
            fmt::format("error decoding response body: {}", e.what())));
    }
}

asio::awaitable<std::string> HttpResponse::excerpt(std::size_t max_bytes)
{
    // A server may echo the request's credentials: they are taken out before the excerpt is
    // cut, and enough is read that one beginning before the limit is there whole.
    std::size_t longest_secret = 0;
    if (m_transfer)
        for (auto const& secret : m_transfer->secrets)
            longest_secret = std::max(longest_secret, secret.size());
    // With the default limit of 200 and a longest secret of 40 bytes, reading goes on until at
    // least 243 bytes are held or the body ends.
    std::string head;
    // Three more bytes finish a character that begins before the limit.
    while (head.size() < max_bytes + 3 + longest_secret) {
        auto block = co_await next_block();
        // A read error counts as the end here: what arrived before it still makes the excerpt.
        if (!block || !*block)
            break;
        head += **block;
    }
    cancel();
    if (m_transfer)
        co_return body_excerpt_without_secrets(std::move(head), m_transfer->secrets, max_bytes);
    co_return body_excerpt(head, max_bytes);
}

asio::awaitable<HttpError> HttpResponse::into_status_error()
{
    auto body = co_await text();
    // A body that cannot be read, or is over the limit of text(), becomes an empty one, so the
    // status is still reported.
    std::string kept = body ? std::move(*body) : std::string();
    if (m_transfer)
        kept = without_secrets(std::move(kept), m_transfer->secrets);
    co_return HttpError::status(m_status, std::move(kept));
}

HttpClient::HttpClient(HttpClientOptions options)
    : m_engine(detail::Engine::instance())
    , m_options(options)
{
}

asio::awaitable<std::expected<HttpResponse, HttpError>> HttpClient::send(HttpRequest request)
{
    auto transfer = std::make_shared<detail::Transfer>();
    transfer->share = m_engine->share();
    // An unusable request returns here, before start(), so its transfer never runs.
    if (auto prepared = detail::prepare(*transfer, std::move(request), m_options); !prepared)
        co_return std::unexpected(std::move(prepared).error());

    // The reader is attached before the engine can signal.
    HttpResponse response(m_engine, transfer, co_await asio::this_coro::executor);
    m_engine->start(transfer);
    for (;;) {
        {
            std::lock_guard lock(transfer->mutex);
            // A failure after the header fields (a body that stalls, a broken stream) belongs to
            // the body: the caller learns about it when reading.
            if (transfer->headers_done) {
                response.m_status = transfer->status;
                response.m_headers = transfer->headers;
                response.m_new_connections = transfer->new_connections;
                break;
            }
            if (transfer->finished && transfer->error) {
                // The transfer is over, so the destructor of `response` has nothing to stop.
                response.m_ended = true;
                co_return std::unexpected(*transfer->error);
            }
        }
        // Leaving here destroys `response`, whose destructor stops the transfer.
        if (!co_await wait_for_progress(*response.m_reader))
            co_return std::unexpected(cancelled_error());
    }
    co_return std::move(response);
}

asio::awaitable<std::expected<HttpFullResponse, HttpError>> HttpClient::fetch(HttpRequest request)
{
    auto response = co_await send(std::move(request));
    if (!response)
        co_return std::unexpected(std::move(response).error());
    // The default body limit applies: a body over 4 MiB fails the whole fetch, and its status and
    // header fields are lost with it.
    auto body = co_await response->text();
    if (!body)
        co_return std::unexpected(std::move(body).error());
    co_return HttpFullResponse {response->status(), response->headers(), std::move(*body)};
}

asio::awaitable<void> HttpClient::prewarm(std::string url, std::chrono::milliseconds timeout)
{
    // The body must be read to its end: a transfer dropped half-way takes its connection along.
    (void)co_await fetch(HttpRequest::head(std::move(url)).with_timeout(timeout));
}

}
