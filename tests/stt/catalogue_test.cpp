/*
 * Holds the speech-to-text functions against tables of input and exact expected output: endpoints
 * built from a base URL, providers created by identifier, streaming and prewarm addresses, and
 * service messages turned into events. Failures come back as values in std::expected, so error
 * texts are compared like results. Addresses can be moved by environment variables, which the
 * whole process shares; a test therefore sets one for a scope with ScopedEnv, or unsets it before
 * expecting the public address.
 */
#include "storage/app_config.hpp"
#include "stt/assemblyai.hpp"
#include "stt/deepgram.hpp"
#include "stt/factory.hpp"
#include "stt/prewarm.hpp"
#include "stt/whisper_compat.hpp"
#include "stt_test_support.hpp"

#include <gtest/gtest.h>

using namespace sayo;
using namespace sayo::stt;

TEST(CustomWhisperPreset, BaseUrlRulesAndMessages)
{
    // The expected endpoint holds either the full URL or the message of the error, so one table
    // covers accepted and refused input.
    struct Case {
        std::string base_url;
        std::string model;
        std::expected<std::string, std::string> endpoint;
    };
    // The order of the checks shows in the cases with two faults: "not a url" with a blank model
    // complains of the model. Next comes an address with nothing left after blanks and slashes are
    // dropped. "localhost:8080" is told to start with http because it parses with "localhost" as
    // its scheme, while "local host v1" does not parse at all. A path that already ends in
    // /audio/transcriptions is not extended again, and letter case is kept.
    std::vector<Case> const cases {
        {"http://localhost:8000/v1/", "m", "http://localhost:8000/v1/audio/transcriptions"},
        {"  https://host/v1  ", "m", "https://host/v1/audio/transcriptions"},
        {"https://host/v1/audio/transcriptions///", "m", "https://host/v1/audio/transcriptions"},
        {"HTTPS://Host/Base", "m", "HTTPS://Host/Base/audio/transcriptions"},
        {"", "   ", std::unexpected("Model is required for Local / Custom Whisper")},
        {"not a url", " \t", std::unexpected("Model is required for Local / Custom Whisper")},
        {"  ///  ", "m", std::unexpected("Base URL is required for Local / Custom Whisper")},
        {"ftp://files.example.com/v1", "m", std::unexpected("Base URL must start with http:// or https://")},
        {"localhost:8080", "m", std::unexpected("Base URL must start with http:// or https://")},
        {"local host v1", "m", std::unexpected("Base URL must be a valid URL")},
        {"http://", "m", std::unexpected("Base URL must be a valid URL")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.base_url + " | " + c.model);
        auto preset = custom_whisper_preset(c.base_url, c.model);
        if (!c.endpoint) {
            // Equal only if the preset holds an error and its text is the same; a preset that was
            // accepted by mistake fails here too.
            EXPECT_EQ(preset, std::unexpected(c.endpoint.error()));
            continue;
        }
        ASSERT_TRUE(preset.has_value()) << preset.error();
        EXPECT_EQ(preset->endpoint, *c.endpoint);
        EXPECT_EQ(preset->provider_id, "custom-whisper");
        EXPECT_EQ(preset->model, "m");
        EXPECT_TRUE(preset->extra_fields.empty());
        EXPECT_TRUE(preset->requires_key);
        // What this function returns is the complete endpoint, not merely a tidied base URL, so it
        // must agree with the one in the preset.
        EXPECT_EQ(normalize_custom_base_url(c.base_url), c.endpoint);
    }
    EXPECT_EQ(custom_whisper_preset("http://h/v1", "  gigaam-v3 ")->model, "gigaam-v3");
}

namespace {

// What an error message shows of a long value: its first 120 bytes and its size.
std::string cut_value(char c, std::size_t total)
{
    // For 'x' and 130000 this gives 120 times x followed by "… (130000 bytes)". It fits one-byte
    // characters and totals above 120, which is what the tests pass.
    std::string s(120, c);
    s.append("… (");
    s.append(std::to_string(total));
    s.append(" bytes)");
    return s;
}

}

TEST(CustomWhisperPreset, ABadOriginFromTheEnvironmentIsNamedAndCut)
{
    struct Case {
        std::string value;
        std::string message;
    };
    std::vector<Case> const cases {
        {"local host v1", "Base URL must be a valid URL (SAYO_CLOUD_BASE_URL='local host v1')"},
        {"ftp://files/v1", "Base URL must start with http:// or https:// (SAYO_CLOUD_BASE_URL='ftp://files/v1')"},
        {std::string(130'000, 'x'), "Base URL must be a valid URL (SAYO_CLOUD_BASE_URL='" + cut_value('x', 130'000) + "')"},
    };
    for (auto const& c : cases) {
        // Must be set before record_default() is called below, since that call takes the address
        // from it. It lives for one pass of the loop, so the cases do not mix.
        test::ScopedEnv cloud("SAYO_CLOUD_BASE_URL", c.value);
        // The stored base URL is the default, which the variable replaced.
        auto preset = custom_whisper_preset(storage::AppConfig::record_default().stt_custom_base_url, "gigaam-v3");
        EXPECT_EQ(preset, std::unexpected(c.message));
    }
    // A URL the user typed keeps its plain message.
    test::ScopedEnv cloud("SAYO_CLOUD_BASE_URL", "local host v1");
    // The variable is as bad as in the first case, but "my host" did not come from it, so naming
    // it would send the user to the wrong place.
    EXPECT_EQ(custom_whisper_preset("my host", "m"), std::unexpected(std::string("Base URL must be a valid URL")));
}

TEST(Catalogue, UnknownProvidersAreNamedButCut)
{
    auto created = create_stt_provider(std::string(50'000, 'p'), std::nullopt, std::nullopt);
    ASSERT_FALSE(created.has_value());
    // The whole AppError is compared, so the kind counts as well as the text, which shows 120 of
    // the 50000 bytes.
    EXPECT_EQ(created.error(), AppError::config("Unknown STT provider: " + cut_value('p', 50'000)));
}

TEST(Catalogue, PresetsFactoryAndTheirNames)
{
    // The variable replaces the origin only; the path /v1/audio/transcriptions is still appended
    // to it.
    test::ScopedEnv openai("SAYO_OPENAI_ORIGIN", "http://127.0.0.1:9");
    auto const openai_preset = whisper_preset_for("openai-whisper");
    ASSERT_TRUE(openai_preset.has_value());
    EXPECT_EQ(openai_preset->endpoint, "http://127.0.0.1:9/v1/audio/transcriptions");
    EXPECT_EQ(openai_preset->model, "whisper-1");

    struct Case {
        std::string id;
        std::string endpoint;
        std::string model;
    };
    ::unsetenv("SAYO_GROQ_ORIGIN");
    ::unsetenv("SAYO_SILICONFLOW_ORIGIN");
    ::unsetenv("SAYO_ZHIPU_ORIGIN");
    std::vector<Case> const cases {
        {"groq-whisper", "https://api.groq.com/openai/v1/audio/transcriptions", "whisper-large-v3-turbo"},
        {"siliconflow", "https://api.siliconflow.cn/v1/audio/transcriptions", "FunAudioLLM/SenseVoiceSmall"},
        {"glm-asr", "https://open.bigmodel.cn/api/paas/v4/audio/transcriptions", "glm-asr-2512"},
    };
    for (auto const& c : cases) {
        auto preset = whisper_preset_for(c.id);
        ASSERT_TRUE(preset.has_value()) << c.id;
        EXPECT_EQ(preset->endpoint, c.endpoint);
        EXPECT_EQ(preset->model, c.model);
        // Both sides are booleans: for "glm-asr" the right side is false, so its extra fields must
        // not be empty. Their exact content is checked after the loop.
        EXPECT_EQ(preset->extra_fields.empty(), c.id != "glm-asr");
        auto provider = create_stt_provider(c.id, std::nullopt, std::nullopt);
        ASSERT_TRUE(provider.has_value());
        EXPECT_EQ((*provider)->name(), c.id);
    }
    EXPECT_EQ(whisper_preset_for("glm-asr")->extra_fields, (std::vector<std::pair<std::string, std::string>> {{"stream", "false"}}));
    // There is no fixed preset for this identifier, because its endpoint and model come from the
    // user. The caller builds one with custom_whisper_preset and hands it to the factory.
    EXPECT_FALSE(whisper_preset_for("custom-whisper").has_value());

    // Here name() is not the identifier, unlike for the three providers in the loop, so it cannot
    // be passed back to the factory.
    EXPECT_EQ((*create_stt_provider("deepgram", std::nullopt, std::nullopt))->name(), "Deepgram Nova-3");
    EXPECT_EQ((*create_stt_provider("assemblyai", std::nullopt, std::nullopt))->name(), "AssemblyAI");
    EXPECT_EQ((*create_stt_provider("custom-whisper", custom_whisper_preset("http://h/v1", "m").value(), net::HttpClient {}))->name(),
        "custom-whisper");
    // The identifier is known but its preset is not given, which has a message of its own and is
    // not reported as an unknown provider.
    EXPECT_EQ(create_stt_provider("custom-whisper", std::nullopt, std::nullopt).error(),
        AppError::config("Local / Custom Whisper is missing base URL or model"));
    EXPECT_EQ(create_stt_provider("Deepgram", std::nullopt, std::nullopt).error(), AppError::config("Unknown STT provider: Deepgram"));
    // Identifiers are matched exactly, with neither case nor blanks ignored. The blank is kept in
    // the message, hence the two spaces before the name.
    EXPECT_EQ(create_stt_provider(" openai-whisper", std::nullopt, std::nullopt).error(),
        AppError::config("Unknown STT provider:  openai-whisper"));
}

TEST(Catalogue, StreamingUrlsAndPrewarmTargets)
{
    ::unsetenv("SAYO_DEEPGRAM_WS_ORIGIN");
    // The value ends in a slash and the expected address still has a single one before v3, so the
    // trailing slash is dropped when the path is joined.
    test::ScopedEnv assemblyai("SAYO_ASSEMBLYAI_WS_ORIGIN", "wss://127.0.0.1:4443/");
    // An absent language becomes language=multi, and the last member sets smart_format. The key
    // "k" does not appear in the address.
    EXPECT_EQ(deepgram_listen_url({"k", std::nullopt, 16000, true}),
        "wss://api.deepgram.com/v1/listen?model=nova-3&smart_format=true&language=multi&punctuate=true&utterances=true"
        "&interim_results=true&endpointing=150&encoding=linear16&sample_rate=16000&channels=1");
    EXPECT_EQ(deepgram_listen_url({"k", "de", 8000, false}),
        "wss://api.deepgram.com/v1/listen?model=nova-3&smart_format=false&language=de&punctuate=true&utterances=true"
        "&interim_results=true&endpointing=150&encoding=linear16&sample_rate=8000&channels=1");
    // The language "de" is passed but leaves no trace in this address, unlike in the Deepgram one
    // above.
    EXPECT_EQ(assemblyai_streaming_url({"k", "de", 16000, true}), "wss://127.0.0.1:4443/v3/ws?sample_rate=16000&format_turns=true");

    ::unsetenv("SAYO_DEEPGRAM_API_ORIGIN");
    ::unsetenv("SAYO_ASSEMBLYAI_API_ORIGIN");
    ::unsetenv("SAYO_OPENAI_ORIGIN");
    storage::AppConfig config;
    struct Case {
        std::string provider;
        std::optional<std::string> url;
    };
    // The slash and the blank at the end are deliberate: for "custom-whisper" the prewarm address
    // is the stored text unchanged, not the transcription endpoint derived from it.
    config.stt_custom_base_url = "https://cloud.example/v1/ ";
    std::vector<Case> const cases {
        {"deepgram", "https://api.deepgram.com/v1/listen"},
        {"assemblyai", "https://api.assemblyai.com/v2/transcript"},
        {"openai-whisper", "https://api.openai.com/v1/audio/transcriptions"},
        {"custom-whisper", "https://cloud.example/v1/ "},
        {"Deepgram", std::nullopt},
    };
    for (auto const& c : cases) {
        config.stt_provider = c.provider;
        // An identifier that matches nothing, such as "Deepgram" with a capital, gives no address
        // here, where the factory gives an error.
        EXPECT_EQ(prewarm_url(config), c.url) << c.provider;
    }
}

TEST(StreamingMessages, DeepgramResultsErrorsAndNoise)
{
    // An empty event means the message was understood but has nothing to report. That is different
    // from the error returned for text that is not JSON.
    struct Case {
        std::string message;
        std::optional<SttEvent> event;
    };
    // Members of the wrong type are tolerated: "yes" is not the boolean true, so the result stays
    // partial, and the confidence "high" counts as 0. A message without a type is still read as a
    // result if it has a channel. An empty transcript is dropped even when final, and an array
    // instead of an object is ignored. The confidences 0.875 and 0.5 are exact in binary.
    std::vector<Case> const cases {
        {R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":"hello","confidence":0.875}]}})",
            SttEvent::final_result("hello", 0.875f)},
        {R"({"type":"Results","is_final":false,"channel":{"alternatives":[{"transcript":"hel","confidence":0.5}]}})",
            SttEvent::partial("hel")},
        {R"({"is_final":"yes","channel":{"alternatives":[{"transcript":"maybe"}]}})", SttEvent::partial("maybe")},
        {R"({"is_final":true,"channel":{"alternatives":[{"transcript":"no confidence","confidence":"high"}]}})",
            SttEvent::final_result("no confidence", 0.0f)},
        {R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":"","confidence":0.9}]}})", std::nullopt},
        {R"({"type":"Results","is_final":true,"channel":{"alternatives":[]}})", std::nullopt},
        {R"({"type":"Metadata","request_id":"x"})", std::nullopt},
        {R"({"type":"Error","message":"quota used up"})", SttEvent::error("quota used up")},
        {R"({"type":"Error"})", SttEvent::error("Unknown error")},
        {R"({"type":"Error","message":42})", SttEvent::error("Unknown error")},
        {R"([1,2])", std::nullopt},
    };
    for (auto const& c : cases) {
        auto event = deepgram_event(c.message);
        ASSERT_TRUE(event.has_value()) << c.message;
        EXPECT_EQ(*event, c.event) << c.message;
    }
    auto broken = deepgram_event("{not json");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind(), AppError::Kind::Config);
    // Only a fragment is matched, because the rest of the text is worded by the JSON library.
    EXPECT_NE(broken.error().message().find("parse error"), std::string::npos);
}

TEST(StreamingMessages, AssemblyAiTurnsAndSessionMessages)
{
    // Has to exist before the loop: the lines counted at the end are logged while the messages are
    // being decoded.
    test::LogCapture log;
    struct Case {
        std::string message;
        std::optional<SttEvent> event;
    };
    // A turn is final only if turn_is_formatted is the boolean true; the text "true" gives a
    // partial one. These messages carry no confidence, so final results get 1. Termination yields
    // an event of its own, Begin only a log line, and a transcript without a type is ignored,
    // unlike in the Deepgram decoder.
    std::vector<Case> const cases {
        {R"({"type":"Turn","transcript":"Hello there.","turn_is_formatted":true})", SttEvent::final_result("Hello there.", 1.0f)},
        {R"({"type":"Turn","transcript":"hello there","turn_is_formatted":false})", SttEvent::partial("hello there")},
        {R"({"type":"Turn","transcript":"hello","turn_is_formatted":"true"})", SttEvent::partial("hello")},
        {R"({"type":"Turn","transcript":"","turn_is_formatted":true})", std::nullopt},
        {R"({"type":"Turn","turn_is_formatted":false})", std::nullopt},
        {R"({"type":"Begin","id":"session-7"})", std::nullopt},
        {R"({"type":"Error","error":"bad audio"})", SttEvent::error("bad audio")},
        {R"({"type":"Error"})", SttEvent::error("Unknown error")},
        {R"({"type":"Termination","audio_duration_seconds":3})", SttEvent::session_ended()},
        {R"({"type":"SpeechStarted"})", std::nullopt},
        {R"({"transcript":"no type"})", std::nullopt},
    };
    for (auto const& c : cases) {
        auto event = assemblyai_event(c.message);
        ASSERT_TRUE(event.has_value()) << c.message;
        EXPECT_EQ(*event, c.event) << c.message;
    }
    // One Begin message is in the table, so one line is expected, carrying the id taken from that
    // message.
    EXPECT_EQ(log.count("info AssemblyAI session started: session-7"), 1u);
    EXPECT_EQ(log.count("info AssemblyAI session terminated"), 1u);
    // An empty text is not valid JSON, so it is an error and not a message without an event.
    EXPECT_EQ(assemblyai_event("").error().kind(), AppError::Kind::Config);
}
