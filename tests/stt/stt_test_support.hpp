/*
 * Gives the speech-to-text tests three helpers: a capture of log output, a temporary environment
 * variable and a small parser for uploaded forms. The first two work by lifetime, changing
 * process-wide state in the constructor and undoing it in the destructor, so they belong in a
 * scope that encloses the calls under test. The parser keeps no state and turns a recorded request
 * body back into parts a test can compare.
 */
#pragma once

#include "core/log.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <string>
#include <string_view>
#include <vector>

namespace sayo::test {

// Collects the lines of the library's logger ("LEVEL message") while it lives.
class LogCapture {
public:
    // The ring keeps the newest 4096 messages; in a longer run the oldest drop out and are missing
    // from `count`.
    LogCapture() : m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096))
    {
        m_sink->set_pattern("%l %v");
        log().sinks().push_back(m_sink);
    }
    ~LogCapture() { std::erase(log().sinks(), m_sink); }
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    std::vector<std::string> lines() const
    {
        // Formatted messages end in the platform's line ending, which has to go before `count` can
        // compare whole lines.
        auto lines = m_sink->last_formatted();
        for (auto& line : lines)
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
        return lines;
    }
    // Counts exact matches of the whole line, level included, not substrings.
    std::size_t count(std::string_view line) const
    {
        auto all = lines();
        return std::size_t(std::count(all.begin(), all.end(), line));
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
};

// Sets an environment variable for the lifetime of the object, restoring the old value after.
class ScopedEnv {
public:
    ScopedEnv(char const* name, std::string const& value) : m_name(name)
    {
        // The old value is copied because `setenv` may invalidate the pointer from `getenv`. An
        // unset variable leaves `m_old` empty, which the destructor tells apart from one set to an
        // empty string.
        if (char const* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    // Not a copy: the name must outlive this object, as a string literal does.
    char const* m_name;
    std::optional<std::string> m_old;
};

// One part of a multipart/form-data body as a server sees it.
struct FormPart {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    std::string data;
};

// Splits a multipart/form-data body; `content_type` is the request's Content-Type field.
inline std::vector<FormPart> parse_form(std::string_view content_type, std::string_view body)
{
    std::vector<FormPart> parts;
    auto const b = content_type.find("boundary=");
    if (b == std::string_view::npos)
        return parts;
    // Takes the rest of the field, so `boundary` must be its last parameter.
    std::string boundary = "--" + std::string(content_type.substr(b + 9));
    // For `"abc"` in quotes the string is 7 long, and `substr(3, 3)` leaves `abc`.
    if (boundary.size() > 2 && boundary[2] == '"')
        boundary = "--" + boundary.substr(3, boundary.size() - 4);
    auto quoted = [](std::string_view headers, std::string_view key) -> std::optional<std::string> {
        auto at = headers.find(key);
        if (at == std::string_view::npos)
            return std::nullopt;
        at += key.size();
        auto end = headers.find('"', at);
        return std::string(headers.substr(at, end - at));
    };
    std::size_t pos = body.find(boundary);
    while (pos != std::string_view::npos) {
        pos += boundary.size();
        if (body.substr(pos, 2) == "--")
            break;
        pos += 2; // CRLF after the boundary
        auto const head_end = body.find("\r\n\r\n", pos);
        auto const next = body.find("\r\n" + boundary, head_end);
        if (head_end == std::string_view::npos || next == std::string_view::npos)
            break;
        auto const headers = body.substr(pos, head_end - pos);
        FormPart part;
        // `filename="` also contains `name="`, so this relies on the name coming first in the
        // header.
        part.name = quoted(headers, "name=\"").value_or("");
        part.filename = quoted(headers, "filename=\"");
        if (auto ct = headers.find("Content-Type: "); ct != std::string_view::npos) {
            auto end = headers.find("\r\n", ct);
            part.content_type = std::string(headers.substr(ct + 14, end == std::string_view::npos ? end : end - ct - 14));
        }
        part.data = std::string(body.substr(head_end + 4, next - head_end - 4));
        parts.push_back(std::move(part));
        // Skips the CRLF and stops on the next boundary, where the loop expects to be.
        pos = next + 2;
    }
    return parts;
}

}
