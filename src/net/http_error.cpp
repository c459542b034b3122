#include "net/http_error.hpp"

#include <fmt/format.h>

namespace sayo::net {

HttpError HttpError::timeout(std::chrono::milliseconds limit, std::string message)
{
    HttpError e {Kind::Timeout, Cause::Transport, std::move(message)};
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
    return {Kind::Other, cause, std::move(message)};
}

AppError to_app_error(HttpError const& error)
{
    switch (error.kind()) {
    case HttpError::Kind::Timeout: return AppError::timeout(std::chrono::seconds(30));
    case HttpError::Kind::Status: return AppError::api(error.http_status(), error.text());
    case HttpError::Kind::Other: break;
    }
    return AppError::network(error.text());
}

std::string body_excerpt(std::string_view body, std::size_t max_bytes)
{
    if (body.size() <= max_bytes)
        return std::string(body);
    std::size_t end = max_bytes;
    // Continuation bytes (10xxxxxx) belong to the character that began before them.
    while (end < body.size() && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80)
        ++end;
    return std::string(body.substr(0, end));
}

}
