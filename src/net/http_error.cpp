/*
 * Builds the HttpError values of the three kinds, turns them into AppError, and prepares response
 * bodies for error texts. Timeout and other messages are made valid UTF-8 on creation, so the
 * conversion passes text() on as it stands. A status error keeps its body apart from that text, so
 * the conversion does not carry it over.
 */
#include "net/http_error.hpp"

#include "core/utf8.hpp"

#include <fmt/format.h>

namespace sayo::net {

HttpError HttpError::timeout(std::chrono::milliseconds limit, std::string message)
{
    HttpError e {Kind::Timeout, Cause::Transport, text::valid_utf8(message)};
    e.m_limit = limit;
    return e;
}

HttpError HttpError::status(std::uint16_t status, std::string body)
{
    HttpError e {Kind::Status, Cause::None, fmt::format("HTTP status {}", status)};
    e.m_status = status;
    e.m_body = std::move(body);
    return e;
}

HttpError HttpError::other(Cause cause, std::string message)
{
    return {Kind::Other, cause, text::valid_utf8(message)};
}

// Kind is tested first because a timeout also carries Cause::Transport and would otherwise end as
// a plain network error.
AppError to_app_error(HttpError const& error)
{
    switch (error.kind()) {
    // The limit that actually ran out (a polishing request has 15 s, an upload 60 s).
    case HttpError::Kind::Timeout: return AppError::timeout(error.limit());
    case HttpError::Kind::Status: return AppError::api(error.http_status(), error.text());
    case HttpError::Kind::Other: break;
    }
    switch (error.cause()) {
    case HttpError::Cause::InvalidRequest: return AppError::config(error.text());
    case HttpError::Cause::Decode: return AppError::malformed(error.text());
    case HttpError::Cause::Refused: return AppError::network(error.text(), AppError::Reach::Refused);
    case HttpError::Cause::HostNotFound: return AppError::network(error.text(), AppError::Reach::HostNotFound);
    case HttpError::Cause::Tls: return AppError::network(error.text(), AppError::Reach::Tls);
    case HttpError::Cause::None:
    case HttpError::Cause::Connect:
    case HttpError::Cause::Cancelled:
    case HttpError::Cause::Transport:
    case HttpError::Cause::TooLarge: break;
    }
    return AppError::network(error.text());
}

std::string without_secrets(std::string text, std::span<std::string const> secrets)
{
    static constexpr std::string_view mark = "[redacted]";
    // Order matters: with "abc" ahead of "abcdef", the longer secret would leave "def" behind.
    for (auto const& secret : secrets) {
        // An empty string matches at every position, so the loop below would insert marks without
        // end.
        if (secret.empty())
            continue;
        // The search resumes behind the mark, so a secret such as "act" is not found again inside
        // "[redacted]".
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mark.size()))
            text.replace(at, secret.size(), mark);
    }
    return text;
}

std::string body_excerpt(std::string_view body, std::size_t max_bytes)
{
    // Bodies come from outside: an excerpt carries no malformed bytes into error texts and events.
    return text::utf8_prefix(body, max_bytes);
}

std::string body_excerpt_without_secrets(std::string body, std::span<std::string const> secrets, std::size_t max_bytes)
{
    auto excerpt = body_excerpt(without_secrets(std::move(body), secrets), max_bytes);
    // The limit may fall inside an echo of a secret: what shows of it goes.
    for (auto const& secret : secrets) {
        // Whole secrets are already gone, so the longest possible remnant is one byte short. For
        // "abcdefgh" and an excerpt ending in "abcde", lengths 7 and 6 fail and 5 is cut. Remnants
        // under four bytes stay.
        for (std::size_t shown = std::min(secret.size() - (secret.empty() ? 0 : 1), excerpt.size()); shown >= 4; --shown) {
            if (std::string_view(excerpt).ends_with(std::string_view(secret).substr(0, shown))) {
                excerpt.resize(excerpt.size() - shown);
                excerpt += "[redacted]";
                break;
            }
        }
    }
    return excerpt;
}

}
