/*
 * Checks how an AppError turns into text and into the payloads sent to the interface, and how
 * timings are turned into JSON. The same error takes one of two routes: error_payload_from gives
 * mostly stt_ codes for transcription, and llm_error_payload gives llm_ codes for the language
 * model. The tables fix both the code and the details, so a change to either mapping shows up as a
 * failing row named by the error's display text.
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
    // Timeouts are shown in seconds with one decimal whatever unit they were made in, so 1500 ms
    // reads 1.5s.
    EXPECT_EQ(AppError::timeout(30s).display(), "Timeout after 30.0s");
    EXPECT_EQ(AppError::timeout(1500ms).display(), "Timeout after 1.5s");
    EXPECT_EQ(AppError::api(429, "slow down").display(), "API error 429: slow down");
    EXPECT_EQ(AppError::auth("bad key").display(), "Auth error: bad key");
    EXPECT_EQ(AppError::quota("out").display(), "Quota error: out");
    EXPECT_EQ(AppError::llm_quota("out").display(), "LLM quota error: out");
    EXPECT_EQ(AppError::output("no display").display(), "Output error: no display");
    EXPECT_EQ(AppError::config("bad url").display(), "Config error: bad url");
    EXPECT_EQ(AppError::malformed("not JSON").display(), "Malformed answer: not JSON");
}

TEST(AppError, MapsToPipelineErrorPayloads)
{
    // For an HTTP error the details carry only the status, not the server's text: 503 "busy"
    // becomes "HTTP 503". 401 and 403 have no details at all, and 402 has no code of its own and
    // falls to stt_failed. A network error made without a reach gets the general stt_network code.
    struct Case {
        AppError error;
        PipelineErrorPayload expected;
    } const cases[] = {
        {AppError::network("reset"), {"stt_network", "reset"}},
        {AppError::network("Failed to connect", AppError::Reach::Refused), {"stt_connection_refused", "Failed to connect"}},
        {AppError::network("Could not resolve host", AppError::Reach::HostNotFound), {"stt_host_not_found", "Could not resolve host"}},
        {AppError::network("wrong version number", AppError::Reach::Tls), {"stt_tls_failed", "wrong version number"}},
        {AppError::timeout(30s), {"stt_timeout", std::nullopt}},
        {AppError::api(401, "no"), {"stt_invalid_key", std::nullopt}},
        {AppError::api(403, "no"), {"stt_invalid_key", std::nullopt}},
        {AppError::api(402, "pay"), {"stt_failed", "HTTP 402"}},
        {AppError::api(429, "slow"), {"stt_rate_limited", "HTTP 429"}},
        {AppError::api(500, "boom"), {"stt_server_error", "HTTP 500"}},
        {AppError::api(503, "busy"), {"stt_server_error", "HTTP 503"}},
        {AppError::malformed("not JSON"), {"stt_bad_response", "not JSON"}},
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
    // A missing detail is written as null and a zero retry count is still written, so a reader
    // finds the same three keys in both cases.
    EXPECT_EQ(PipelineErrorPayload::stt_api_key_missing().to_json().dump(),
        R"({"code":"stt_api_key_missing","details":null,"retry_count":0})");
    EXPECT_EQ(pipeline::error_payload_from(AppError::network("x")).to_json().dump(),
        R"({"code":"stt_network","details":"x","retry_count":0})");
}

TEST(AppError, LanguageModelAndProviderPayloads)
{
    // The quota error is the exception on this route: its details are the bare message, while the
    // rows below carry the full display text.
    EXPECT_EQ(pipeline::llm_error_payload(AppError::llm_quota("none left")), (PipelineErrorPayload {"llm_quota_exceeded", "none left"}));
    // The details here are the whole display text, so a 401 keeps its "API error 401: x", where
    // the transcription route drops it. A 400 and a configuration error both end up as llm_failed.
    struct Case {
        AppError error;
        PipelineErrorPayload expected;
    } const polishing[] = {
        {AppError::api(500, "x"), {"llm_server_error", "API error 500: x"}},
        {AppError::api(401, "x"), {"llm_invalid_key", "API error 401: x"}},
        {AppError::api(429, "x"), {"llm_rate_limited", "API error 429: x"}},
        {AppError::api(400, "x"), {"llm_failed", "API error 400: x"}},
        {AppError::network("x", AppError::Reach::Refused), {"llm_connection_refused", "Network error: x"}},
        {AppError::network("x", AppError::Reach::HostNotFound), {"llm_host_not_found", "Network error: x"}},
        {AppError::network("x", AppError::Reach::Tls), {"llm_tls_failed", "Network error: x"}},
        {AppError::network("x"), {"llm_network", "Network error: x"}},
        {AppError::timeout(15s), {"llm_timeout", "Timeout after 15.0s"}},
        {AppError::malformed("x"), {"llm_bad_response", "Malformed answer: x"}},
        {AppError::config("x"), {"llm_failed", "Config error: x"}},
    };
    for (auto const& c : polishing)
        EXPECT_EQ(pipeline::llm_error_payload(c.error), c.expected) << c.error.display();
    // A provider's own message comes with no status to judge by, so it gets the general code and
    // is passed on unchanged.
    EXPECT_EQ(pipeline::provider_error_payload("model not found"), (PipelineErrorPayload {"stt_failed", "model not found"}));
}

TEST(AppError, TimingPayloadRoundsDownToWholeMilliseconds)
{
    // Each duration is cut and not rounded: 1999999 ns is just short of 2 ms and gives 1, and the
    // 999999 ns on top of 5 s add nothing to 5000. A recording length that is not known becomes
    // null.
    auto j = pipeline::timing_payload(1999999ns, 0ns, 5s + 999999ns, std::nullopt);
    EXPECT_EQ(j.dump(), R"({"stt_ms":1,"llm_ms":0,"total_ms":5000,"recording_ms":null})");
    EXPECT_EQ(pipeline::timing_payload(1ms, 2ms, 3ms, 1234567us)["recording_ms"], 1234);
}
