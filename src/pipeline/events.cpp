/*
 * Turns errors into coded payloads for the windows and sends them. Speech and polishing failures
 * share one table of reasons, which gets "stt_" or "llm_" in front; what the table leaves unnamed
 * is sorted by error kind. Events leave through emit_event, which repairs their strings and lets
 * no exception out, so callers need not guard a send.
 */
#include "pipeline/events.hpp"

#include "core/app_handle.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"

#include <fmt/format.h>

namespace sayo::pipeline {

nlohmann::ordered_json PipelineErrorPayload::to_json() const
{
    nlohmann::ordered_json j;
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys.
    j["code"] = text::valid_utf8(code);
    j["details"] = details ? nlohmann::ordered_json(text::valid_utf8(*details)) : nlohmann::ordered_json(nullptr);
    j["retry_count"] = retry_count;
    return j;
}

nlohmann::ordered_json PipelineErrorPayload::event_payload() const
{
    // The code is compared with the factory's own, so its spelling lives in one place. The result
    // here is a bare JSON string, not an object.
    if (code == audio_failed({}).code)
        return text::valid_utf8("Audio capture failed: " + details.value_or("the microphone failed"));
    return to_json();
}

namespace {

// What went wrong on the way to a service, by the part the user can check or wait out; empty
// for a failure that is not about reaching the service. "stt_" or "llm_" goes in front.
std::string_view reach_code(AppError const& error)
{
    using Kind = AppError::Kind;
    switch (error.kind()) {
    case Kind::Network:
        switch (error.reach()) {
        case AppError::Reach::Refused: return "connection_refused";
        case AppError::Reach::HostNotFound: return "host_not_found";
        case AppError::Reach::Tls: return "tls_failed";
        case AppError::Reach::Other: return "network";
        }
        return "network";
    case Kind::Timeout: return "timeout";
    case Kind::Malformed: return "bad_response";
    case Kind::Api:
        if (error.status() == 401 || error.status() == 403)
            return "invalid_key";
        if (error.status() == 429)
            return "rate_limited";
        if (error.status() >= 500 && error.status() <= 599)
            return "server_error";
        // Other statuses stay unnamed: a 404 becomes "stt_failed" or "llm_failed" in the callers.
        return {};
    case Kind::Auth:
    case Kind::Quota:
    case Kind::LlmQuota:
    case Kind::Output:
    case Kind::Config: return {};
    }
    return {};
}

// The status as details for HTTP answers ("HTTP 503"); the error's own text otherwise.
std::optional<std::string> detail_of(AppError const& error)
{
    // A 503 gives "HTTP 503"; a timeout, 401 or 403 gives nothing, as the code already tells it
    // all.
    switch (error.kind()) {
    case AppError::Kind::Timeout: return std::nullopt;
    case AppError::Kind::Api:
        if (error.status() == 401 || error.status() == 403)
            return std::nullopt;
        return fmt::format("HTTP {}", error.status());
    default: return error.message();
    }
}

}

PipelineErrorPayload error_payload_from(AppError const& error)
{
    using Kind = AppError::Kind;
    if (auto reach = reach_code(error); !reach.empty())
        return {fmt::format("stt_{}", reach), detail_of(error)};
    switch (error.kind()) {
    case Kind::Auth: return {"stt_invalid_key", error.message()};
    case Kind::Quota: return {"stt_quota_exceeded", error.message()};
    case Kind::LlmQuota: return {"llm_quota_exceeded", error.message()};
    case Kind::Output: return {"output_fallback_clipboard", error.message()};
    // Only statuses without a reach code get here, such as 404.
    case Kind::Api: return {"stt_failed", fmt::format("HTTP {}", error.status())};
    default: break;
    }
    return {"stt_failed", error.message()};
}

PipelineErrorPayload llm_error_payload(AppError const& error)
{
    // Must come before the general fallback below, which would turn the quota code into
    // "llm_failed".
    if (error.kind() == AppError::Kind::LlmQuota)
        return error_payload_from(error);
    // Details are the display text here, so a timeout or a 401 carries one too, unlike on the
    // speech side.
    if (auto reach = reach_code(error); !reach.empty())
        return {fmt::format("llm_{}", reach), error.display()};
    return {"llm_failed", error.display()};
}

PipelineErrorPayload provider_error_payload(std::string message)
{
    // A Config error has no reach code and no case of its own, so this yields "stt_failed" with
    // the message as details.
    return error_payload_from(AppError::config(std::move(message)));
}

namespace {

// Strings anywhere in the payload made valid UTF-8, in place.
void repair_strings(nlohmann::ordered_json& value)
{
    // Iterating an object visits its values, so keys stay as they are; numbers, booleans and null
    // pass untouched.
    if (value.is_string()) {
        auto& s = value.get_ref<std::string&>();
        if (!text::is_valid_utf8(s))
            s = text::valid_utf8(s);
    } else if (value.is_structured()) {
        for (auto& member : value)
            repair_strings(member);
    }
}

}

void emit_event(AppHandle& app, std::string_view name, nlohmann::ordered_json payload) noexcept
{
    // Delivery failures are dropped by design; this is the one place that catches them, so that
    // no emitter (the STT task, the finish sequence) stops half-way because a window did not
    // take an event.
    try {
        repair_strings(payload);
        app.emit(name, payload);
    } catch (std::exception const& e) {
        // Logging can throw as well, and an exception leaving a noexcept function would end the
        // process.
        try {
            log().warn("Event {} not delivered: {}", name, e.what());
        } catch (...) {
        }
    } catch (...) {
    }
}

namespace {

bool is_accessibility_error(std::string const& error_text)
{
    // The whole text must match, bare or in the display form of an Output error; a longer message
    // that merely contains the word is an ordinary failure.
    return error_text == "ACCESSIBILITY_REQUIRED" || error_text == AppError::output("ACCESSIBILITY_REQUIRED").display();
}

}

std::string output_error_code(std::string const& error_text)
{
    return is_accessibility_error(error_text) ? "accessibility_required" : "output_failed";
}

void report_output_error(AppHandle& app, std::string const& error_text)
{
    // The log line does not pass through emit_event, so it needs its own UTF-8 repair; the event
    // text below gets it there.
    log().error("Output failed: {}", text::valid_utf8(error_text));
    if (is_accessibility_error(error_text))
        emit_event(app, event::error, PipelineErrorPayload::accessibility_required().to_json());
    else
        emit_event(app, event::error, fmt::format("Output failed: {}", error_text));
}

std::uint64_t whole_millis(std::chrono::nanoseconds duration)
{
    // The sign is checked before the cast, since a negative count would turn into a huge unsigned
    // one. 1,999,999 ns gives 1.
    return duration.count() <= 0 ? 0 : static_cast<std::uint64_t>(duration.count()) / 1'000'000;
}

nlohmann::ordered_json timing_payload(std::chrono::nanoseconds stt, std::chrono::nanoseconds llm,
    std::chrono::nanoseconds total, std::optional<std::chrono::nanoseconds> recording)
{
    nlohmann::ordered_json j;
    j["stt_ms"] = whole_millis(stt);
    j["llm_ms"] = whole_millis(llm);
    j["total_ms"] = whole_millis(total);
    // An unknown recording time is sent as null, so the key is present either way.
    j["recording_ms"] = recording ? nlohmann::ordered_json(whole_millis(*recording)) : nlohmann::ordered_json(nullptr);
    return j;
}

}
