/*
 * Pins the texts and JSON that errors and timings turn into. One AppError can take three routes:
 * display() for a readable line, error_payload_from() for a speech error code, and
 * llm_error_payload() for a language model code. The payloads then become JSON through to_json().
 * Codes and key order are compared literally, so renaming or reordering them fails here.
 */
#include "core/app_error.hpp"
#include "pipeline/events.hpp"

#include <gtest/gtest.h>

using namespace sayo;
using namespace std::chrono_literals;
using pipeline::PipelineErrorPayload;

TEST(AppError, DisplayTexts)
{
    EXPECT_EQ(AppError::network("connection refused").display(), "Network error: connection refused");
    // The duration is shown in seconds with one decimal, so 30s gives "30.0s" and 1500ms gives
    // "1.5s".
    EXPECT_EQ(AppError::timeout(30s).display(), "Timeout after 30.0s");
    EXPECT_EQ(AppError::timeout(1500ms).display(), "Timeout after 1.5s");
    EXPECT_EQ(AppError::api(429, "slow down").display(), "API error 429: slow down");
    EXPECT_EQ(AppError::auth("bad key").display(), "Auth error: bad key");
    EXPECT_EQ(AppError::quota("out").display(), "Quota error: out");
    EXPECT_EQ(AppError::llm_quota("out").display(), "LLM quota error: out");
    EXPECT_EQ(AppError::output("no display").display(), "Output error: no display");
    EXPECT_EQ(AppError::config("bad url").display(), "Config error: bad url");
}

TEST(AppError, MapsToPipelineErrorPayloads)
{
    // The details are not always the error's own message: a timeout and API statuses 401 and 403
    // carry none, while API statuses 402 and 500 carry only "HTTP" and the number, dropping the
    // body.
    struct Case {
        AppError error;
        PipelineErrorPayload expected;
    } const cases[] = {
        {AppError::network("reset"), {"stt_timeout", "reset"}},
        {AppError::timeout(30s), {"stt_timeout", std::nullopt}},
        {AppError::api(401, "no"), {"stt_invalid_key", std::nullopt}},
        {AppError::api(403, "no"), {"stt_invalid_key", std::nullopt}},
        {AppError::api(402, "pay"), {"stt_failed", "HTTP 402"}},
        {AppError::api(500, "boom"), {"stt_failed", "HTTP 500"}},
        {AppError::auth("refused"), {"stt_invalid_key", "refused"}},
        {AppError::quota("empty"), {"stt_quota_exceeded", "empty"}},
        {AppError::llm_quota("empty"), {"llm_quota_exceeded", "empty"}},
        {AppError::output("xdo"), {"output_fallback_clipboard", "xdo"}},
        {AppError::config("bad"), {"stt_failed", "bad"}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(pipeline::error_payload_from(c.error), c.expected) << c.error.display();
}

TEST(AppError, PayloadJsonKeepsNullDetailsAndZeroRetries)
{
    EXPECT_EQ(PipelineErrorPayload::stt_api_key_missing().to_json().dump(),
        R"({"code":"stt_api_key_missing","details":null,"retry_count":0})");
    EXPECT_EQ(pipeline::error_payload_from(AppError::network("x")).to_json().dump(),
        R"({"code":"stt_timeout","details":"x","retry_count":0})");
}

TEST(AppError, LanguageModelAndProviderPayloads)
{
    EXPECT_EQ(pipeline::llm_error_payload(AppError::llm_quota("none left")), (PipelineErrorPayload {"llm_quota_exceeded", "none left"}));
    // The same API error 500 maps to "stt_failed" with "HTTP 500" on the speech route, but here
    // the details are the full display text.
    EXPECT_EQ(pipeline::llm_error_payload(AppError::api(500, "x")), (PipelineErrorPayload {"llm_failed", "API error 500: x"}));
    EXPECT_EQ(pipeline::provider_error_payload("model not found"), (PipelineErrorPayload {"stt_failed", "model not found"}));
}

TEST(AppError, TimingPayloadRoundsDownToWholeMilliseconds)
{
    // Fractions are cut, not rounded: 1999999ns is 1.999999 ms and becomes 1, and 5s plus 999999ns
    // becomes 5000. A missing recording time stays in the object as null.
    auto j = pipeline::timing_payload(1999999ns, 0ns, 5s + 999999ns, std::nullopt);
    EXPECT_EQ(j.dump(), R"({"stt_ms":1,"llm_ms":0,"total_ms":5000,"recording_ms":null})");
    EXPECT_EQ(pipeline::timing_payload(1ms, 2ms, 3ms, 1234567us)["recording_ms"], 1234);
}
