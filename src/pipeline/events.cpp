#include "pipeline/events.hpp"

#include "core/app_handle.hpp"
#include "core/log.hpp"

#include <fmt/format.h>

namespace sayo::pipeline {

nlohmann::ordered_json PipelineErrorPayload::to_json() const
{
    nlohmann::ordered_json j;
    j["code"] = code;
    j["details"] = details ? nlohmann::ordered_json(*details) : nlohmann::ordered_json(nullptr);
    j["retry_count"] = retry_count;
    return j;
}

PipelineErrorPayload error_payload_from(AppError const& error)
{
    using Kind = AppError::Kind;
    switch (error.kind()) {
    case Kind::Network: return {"stt_timeout", error.message()};
    case Kind::Timeout: return {"stt_timeout", std::nullopt};
    case Kind::Api:
        if (error.status() == 401 || error.status() == 403)
            return {"stt_invalid_key", std::nullopt};
        return {"stt_failed", fmt::format("HTTP {}", error.status())};
    case Kind::Auth: return {"stt_invalid_key", error.message()};
    case Kind::Quota: return {"stt_quota_exceeded", error.message()};
    case Kind::LlmQuota: return {"llm_quota_exceeded", error.message()};
    case Kind::Output: return {"output_fallback_clipboard", error.message()};
    case Kind::Config: return {"stt_failed", error.message()};
    }
    return {"stt_failed", error.message()};
}

PipelineErrorPayload llm_error_payload(AppError const& error)
{
    if (error.kind() == AppError::Kind::LlmQuota)
        return error_payload_from(error);
    return {"llm_failed", error.display()};
}

PipelineErrorPayload provider_error_payload(std::string message)
{
    return error_payload_from(AppError::config(std::move(message)));
}

void report_output_error(AppHandle& app, std::string const& error_text)
{
    log().error("Output failed: {}", error_text);
    if (error_text == "ACCESSIBILITY_REQUIRED" || error_text == AppError::output("ACCESSIBILITY_REQUIRED").display())
        app.emit(event::error, PipelineErrorPayload::accessibility_required().to_json());
    else
        app.emit(event::error, fmt::format("Output failed: {}", error_text));
}

std::uint64_t whole_millis(std::chrono::nanoseconds duration)
{
    return duration.count() <= 0 ? 0 : static_cast<std::uint64_t>(duration.count()) / 1'000'000;
}

nlohmann::ordered_json timing_payload(std::chrono::nanoseconds stt, std::chrono::nanoseconds llm,
    std::chrono::nanoseconds total, std::optional<std::chrono::nanoseconds> recording)
{
    nlohmann::ordered_json j;
    j["stt_ms"] = whole_millis(stt);
    j["llm_ms"] = whole_millis(llm);
    j["total_ms"] = whole_millis(total);
    j["recording_ms"] = recording ? nlohmann::ordered_json(whole_millis(*recording)) : nlohmann::ordered_json(nullptr);
    return j;
}

}
