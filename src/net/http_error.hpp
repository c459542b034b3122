#pragma once

#include "core/app_error.hpp"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sayo::net {

// A failed HTTP exchange. Callers tell three kinds apart, because the speech and language-model
// layers turn them into different user-facing errors: the time limit ran out, the server answered
// with a status the caller treats as a failure (status and body kept), anything else.
class HttpError {
public:
    enum class Kind : std::uint8_t { Timeout, Status, Other };

    // What went wrong below HTTP, for the retry rules of the callers.
    enum class Cause : std::uint8_t {
        None,
        // Nothing was sent: the connection could not be made (Connect when no finer cause is
        // known), nothing listens at the address, the name does not resolve, the TLS handshake
        // failed.
        Connect,
        Refused,
        HostNotFound,
        Tls,
        Cancelled,
        Decode,
        Transport,
        // The request itself is unusable (a header value with a line break, a bad URL); nothing
        // was sent.
        InvalidRequest,
        // The response was refused for its size (a body past the reader's limit).
        TooLarge,
    };

    static HttpError timeout(std::chrono::milliseconds limit, std::string message);
    static HttpError status(std::uint16_t status, std::string body);
    static HttpError other(Cause cause, std::string message);

    Kind kind() const { return m_kind; }
    Cause cause() const { return m_cause; }
    bool is_timeout() const { return m_kind == Kind::Timeout; }
    // Resolving the host, reaching it or the TLS handshake failed: nothing was sent.
    bool is_connect() const
    {
        return m_cause == Cause::Connect || m_cause == Cause::Refused || m_cause == Cause::HostNotFound || m_cause == Cause::Tls;
    }
    // The awaiting coroutine was cancelled or the response was dropped.
    bool is_cancelled() const { return m_cause == Cause::Cancelled; }

    // Status kind only.
    std::uint16_t http_status() const { return m_status; }
    std::string const& body() const { return m_body; }
    // The limit that ran out (timeout kind only).
    std::chrono::milliseconds limit() const { return m_limit; }

    // One line for logs and error texts, e.g. "operation timed out after 15000 ms",
    // "HTTP status 503", "could not connect: Connection refused".
    std::string const& text() const { return m_text; }

private:
    HttpError(Kind kind, Cause cause, std::string text) : m_kind(kind), m_cause(cause), m_text(std::move(text)) {}

    Kind m_kind;
    Cause m_cause;
    std::string m_text;
    std::uint16_t m_status {0};
    std::string m_body;
    std::chrono::milliseconds m_limit {0};
};

// The conversion the speech providers and the language-model client share: a timeout becomes
// Timeout carrying the limit that ran out, an error with a status becomes Api with that status
// and the error's text, a request that could not be built Config, a body that does not decode
// Malformed, anything else Network with the error's text and where it failed (refused, name,
// TLS). Error texts are valid UTF-8 (made so where they are created).
AppError to_app_error(HttpError const& error);

// `text` with every occurrence of each of `secrets` (longest first) replaced by "[redacted]".
std::string without_secrets(std::string text, std::span<std::string const> secrets);

// What an error text keeps of a response body: every character that begins before byte
// `max_bytes`, so the excerpt is at most three bytes longer and never splits a character;
// malformed bytes become U+FFFD.
std::string body_excerpt(std::string_view body, std::size_t max_bytes = 200);

// body_excerpt of `body` with `secrets` taken out first; an excerpt that ends in the first
// characters of a secret cut off by the limit loses those too.
std::string body_excerpt_without_secrets(std::string body, std::span<std::string const> secrets, std::size_t max_bytes = 200);

}
