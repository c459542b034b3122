#pragma once

#include "core/app_error.hpp"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace sayo {
class AppHandle;
}

namespace sayo::pipeline {

// Names of the events the native side sends to the windows.
namespace event {
inline constexpr std::string_view state = "pipeline:state";
inline constexpr std::string_view error = "pipeline:error";
inline constexpr std::string_view warning = "pipeline:warning";
inline constexpr std::string_view timing = "pipeline:timing";
inline constexpr std::string_view target_app = "pipeline:target_app";
inline constexpr std::string_view stt_partial = "stt:partial";
inline constexpr std::string_view stt_final = "stt:final";
inline constexpr std::string_view llm_chunk = "llm:chunk";
inline constexpr std::string_view audio_volume = "audio:volume";
inline constexpr std::string_view config_patch = "config:patch";
// The "capsule_show_words" switch changed: {"enabled": bool}. Kept beside the record, not in it,
// so the record and "config:patch" keep their fixed sets of keys.
inline constexpr std::string_view capsule_show_words = "capsule:show_words";
// The recording of a failed dictation was kept (the record of get_kept_recordings).
inline constexpr std::string_view recording_kept = "pipeline:recording_kept";
}

// The object of "pipeline:error" and "pipeline:warning": "code", "details" (null, never
// omitted) and "retry_count" (always 0), in that order. to_json makes the texts valid UTF-8
// (details often quote what a server sent).
struct PipelineErrorPayload {
    std::string code;
    std::optional<std::string> details;
    std::uint32_t retry_count {0};

    static PipelineErrorPayload stt_api_key_missing() { return {"stt_api_key_missing", std::nullopt}; }
    static PipelineErrorPayload stt_no_speech_detected() { return {"stt_no_speech_detected", std::nullopt}; }
    // The whole recording stayed below the level floor: nothing was asked of the service.
    static PipelineErrorPayload audio_silent() { return {"audio_silent", std::nullopt}; }
    // The microphone went away during the recording; `details` says how the capture ended. The
    // windows are told it as the text "Audio capture failed: {details}", as they are told of a
    // microphone that cannot start (see event_payload).
    static PipelineErrorPayload audio_failed(std::string details) { return {"audio_failed", std::move(details)}; }
    static PipelineErrorPayload accessibility_required() { return {"accessibility_required", std::nullopt}; }

    nlohmann::ordered_json to_json() const;
    // What "pipeline:error" carries: to_json(), except the text form for a failed microphone.
    nlohmann::ordered_json event_payload() const;
    bool operator==(PipelineErrorPayload const&) const = default;
};

// The code says what the user can check: stt_connection_refused, stt_host_not_found,
// stt_tls_failed, stt_network (another failure on the way), stt_timeout, stt_invalid_key (401,
// 403), stt_rate_limited (429), stt_server_error (5xx), stt_bad_response (an answer that does not
// read), and the older codes for the rest. HTTP answers carry "HTTP {status}" as details, other
// failures their text.
PipelineErrorPayload error_payload_from(AppError const& error);

// Sends an event without ever throwing: a payload string that is not valid UTF-8 is repaired
// (a JSON writer would refuse it), and a failed delivery is logged and dropped, as every
// emitter of events must treat it.
void emit_event(AppHandle& app, std::string_view name, nlohmann::ordered_json payload) noexcept;

// A polishing failure: quota errors keep their own code; the ways of failing that
// error_payload_from tells apart get the same names with "llm_" in front; anything else is
// "llm_failed". The details are the error's display text.
PipelineErrorPayload llm_error_payload(AppError const& error);

// An error event from a streaming speech service, reported as a configuration error.
PipelineErrorPayload provider_error_payload(std::string message);

// Logs the failed delivery and tells the windows: "accessibility_required" when a permission is
// missing (the error text is exactly "ACCESSIBILITY_REQUIRED", or an Output error with that
// message), else the plain text "Output failed: {e}".
void report_output_error(AppHandle& app, std::string const& error_text);
// The code of that failure for a kept recording: "accessibility_required" or "output_failed".
std::string output_error_code(std::string const& error_text);

// Whole milliseconds, rounded down.
std::uint64_t whole_millis(std::chrono::nanoseconds duration);

nlohmann::ordered_json timing_payload(std::chrono::nanoseconds stt, std::chrono::nanoseconds llm,
    std::chrono::nanoseconds total, std::optional<std::chrono::nanoseconds> recording);

}
