#pragma once

// The process's HTTP client (libcurl underneath).
//
// Every HttpClient of the process hands its requests to one transfer engine: a thread that
// drives a curl multi handle whose easy handles share one connection cache, DNS cache and TLS
// session cache. So a request reuses any idle connection to the same origin that an earlier
// request left behind (`HttpClient::prewarm` exists for exactly that), whichever HttpClient
// object sent it. Idle connections older than `HttpClientOptions::max_idle_age` are not reused.
//
// Requests are awaited from Boost.Asio coroutines; completions resume the awaiting coroutine on
// its own executor. Everything returns values, nothing throws.
//
//     net::HttpClient client;
//     auto response = co_await client.send(net::HttpRequest::post(url).json(body)
//                                              .header("Authorization", "Bearer " + key)
//                                              .with_timeout(15s));
//     if (!response) return to_app_error(response.error());
//     if (response->status() >= 400) { auto text = co_await response->text(); ... }
//     while (auto block = co_await response->next_block()) {   // streamed body
//         if (!*block) return to_app_error(block->error());
//         if (!**block) break;                                  // end of body
//         consume(***block);
//     }
//
// Time limits: the request's `timeout`, else the client's default (30 s), covers the whole
// exchange — connect, upload, and the response body until its last byte, however slowly the
// caller reads it. An expired exchange fails with a Timeout-kind HttpError and its connection
// is closed.
//
// Cancellation: cancelling the awaiting coroutine (a cancellation slot, `a || b`, …) ends the
// pending operation with an `is_cancelled()` error, and dropping an HttpResponse before its
// body has been read to the end stops the transfer and closes its connection at once.
//
// TLS always verifies the peer and the host name. `SSL_CERT_FILE`, when set, names the CA bundle
// (tests point it at their own CA).

#include "net/http_error.hpp"
#include "net/http_request.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace sayo::net {

namespace detail {
class Engine;
class Reader;
struct Transfer;
}

struct HttpClientOptions {
    // Limit of a request that does not set its own.
    std::chrono::milliseconds default_timeout {std::chrono::seconds(30)};
    // Idle connections older than this are closed instead of reused (whole seconds).
    std::chrono::seconds max_idle_age {30};
    // Bytes received but not yet read by the caller before the transfer pauses; it resumes
    // as the caller reads.
    std::size_t max_buffered_body {1 << 20};
};

// A response whose status and header fields have arrived; the body is read through it.
// Move-only. Dropping it before the body ended stops the transfer.
class HttpResponse {
public:
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    std::uint16_t status() const { return m_status; }
    bool is_success() const { return m_status >= 200 && m_status < 300; }
    HttpHeaders const& headers() const { return m_headers; }
    std::optional<std::string_view> header(std::string_view name) const { return find_header(m_headers, name); }
    // Connections this request had to open (0 when it reused a pooled one).
    long new_connections() const { return m_new_connections; }

    // The next block of the body as it arrived from the network, or nullopt at its end.
    boost::asio::awaitable<std::expected<std::optional<std::string>, HttpError>> next_block();
    // Bodies are read whole only up to a limit, so that a broken or hostile server cannot take
    // unbounded memory: past it the transfer stops and the read fails (Cause::TooLarge).
    static constexpr std::size_t default_body_limit = 4 << 20;

    // The rest of the body.
    boost::asio::awaitable<std::expected<std::string, HttpError>> text(std::size_t max_bytes = default_body_limit);
    // The rest of the body decoded as JSON; a body that does not decode gives an error of
    // kind Other whose text begins "error decoding response body".
    boost::asio::awaitable<std::expected<nlohmann::json, HttpError>> json(std::size_t max_bytes = default_body_limit);
    // What an error text needs of the body: its first `max_bytes` bytes (and the rest of the
    // character there); the transfer then stops, the rest is never read. A body that cannot be
    // read counts as empty.
    boost::asio::awaitable<std::string> excerpt(std::size_t max_bytes = 200);
    // For callers that treat a status outside 200–299 as a failure: reads the body and turns the
    // response into a Status-kind error.
    boost::asio::awaitable<HttpError> into_status_error();

    // Stops the transfer now; later reads fail as cancelled.
    void cancel();

private:
    friend class HttpClient;
    HttpResponse(std::shared_ptr<detail::Engine> engine, std::shared_ptr<detail::Transfer> transfer, boost::asio::any_io_executor executor);

    std::shared_ptr<detail::Engine> m_engine;
    std::shared_ptr<detail::Transfer> m_transfer;
    std::unique_ptr<detail::Reader> m_reader;
    std::uint16_t m_status {0};
    HttpHeaders m_headers;
    long m_new_connections {0};
    bool m_ended {false};
};

// A whole response, body included.
struct HttpFullResponse {
    std::uint16_t status {0};
    HttpHeaders headers;
    std::string body;
};

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});

    HttpClientOptions const& options() const { return m_options; }

    // Sends the request and completes once the status line and header fields have arrived
    // (any status: deciding what a status means is the caller's business).
    boost::asio::awaitable<std::expected<HttpResponse, HttpError>> send(HttpRequest request);

    // send() and text() in one step.
    boost::asio::awaitable<std::expected<HttpFullResponse, HttpError>> fetch(HttpRequest request);

    // Opens a connection to the URL's origin with a HEAD request and leaves it in the pool,
    // whatever the answer; a later request to the same origin then skips connect and TLS set-up.
    boost::asio::awaitable<void> prewarm(std::string url, std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    std::shared_ptr<detail::Engine> m_engine;
    HttpClientOptions m_options;
};

}
