/*
 * Exercises the batch speech-to-text provider against a local scripted HTTP server. Audio is
 * handed over in small chunks and buffered; finalize wraps it as a WAV file, uploads it as a
 * multipart form and turns the answer into text, nothing, or an AppError. The tests queue answers
 * on the server first, drive the provider through coroutines, then compare the result with the
 * requests the server recorded and the captured log lines. Because answers are consumed in queue
 * order, the number queued has to match the number of upload attempts. The last two tests cover
 * prewarming, which opens connections before there is audio to send.
 */
#include "audio/wav.hpp"
#include "net/coro.hpp"
#include "core/utf8.hpp"
#include "net/http_error.hpp"
#include "storage/app_config.hpp"
#include "stt/factory.hpp"
#include "stt/prewarm.hpp"
#include "stt/whisper_compat.hpp"
#include "stt_test_support.hpp"
#include "support/http_server.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

using namespace sayo;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::ScriptedResponse;

namespace {

using Transcript = std::expected<std::optional<std::string>, AppError>;

// The bytes step by 7 modulo 256, so the pattern repeats only every 256 bytes. Neighbouring
// 640-byte chunks start half a period apart (640 mod 256 = 128), so chunks swapped or shifted in
// the upload would show up in a byte comparison.
std::vector<std::uint8_t> pcm_of(std::size_t bytes)
{
    std::vector<std::uint8_t> pcm(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        pcm[i] = std::uint8_t(i * 7);
    return pcm;
}

// EXPECT is used because a fatal ASSERT can't appear in a function that returns a value.
stt::WhisperPreset preset_for(test::HttpServer const& server)
{
    auto preset = stt::custom_whisper_preset(server.url("/v1"), "gigaam-v3");
    EXPECT_TRUE(preset.has_value());
    return *preset;
}

// connect, 640-byte chunks, finalize: what the pipeline does with a batch provider.
asio::awaitable<Transcript> transcribe(stt::SttProvider& provider, stt::SttConfig config, std::vector<std::uint8_t> pcm)
{
    // The config and the PCM are taken by value, so they live in the coroutine frame across
    // suspensions. The provider is only referenced and has to outlive the awaited operation.
    auto connecting = provider.connect(std::move(config));
    if (auto connected = co_await std::move(connecting); !connected)
        co_return std::unexpected(connected.error());
    // At 16 kHz, 16-bit mono, 640 bytes are 20 ms. The last chunk may be shorter, and empty PCM
    // sends no chunk at all, going straight from connect to finalize.
    for (std::size_t offset = 0; offset < pcm.size(); offset += 640) {
        auto chunk = std::span(pcm).subspan(offset, std::min<std::size_t>(640, pcm.size() - offset));
        // The first refused chunk ends the run without finalize. A test that needs an upload after
        // a refusal has to drive the provider itself.
        if (auto sent = co_await provider.send_audio(chunk); !sent)
            co_return std::unexpected(sent.error());
    }
    co_return co_await provider.finalize();
}

// GoogleTest builds a new fixture for each test, so request counts and log counts start at zero in
// each one, but they add up across the cases looped over inside a single test.
class WhisperCompatTest : public ::testing::Test {
protected:
    // Blocks until the coroutine finishes, which lets test bodies use plain assertions on the
    // transcript.
    Transcript run(stt::SttProvider& provider, stt::SttConfig config, std::vector<std::uint8_t> pcm)
    {
        auto result = m_runner.run(transcribe(provider, std::move(config), std::move(pcm)));
        // An empty result means the coroutine gave no transcript in time. It becomes an ordinary
        // error, so a hang fails the caller's assertion instead of blocking the suite.
        if (!result)
            return std::unexpected(AppError::config("deadline"));
        return std::move(*result);
    }

    test::CoroRunner m_runner;
    test::HttpServer m_server;
    test::LogCapture m_log;
};

}

// Runs the same 30 s recording through several provider setups and takes the recorded upload
// apart: request line, authorization, part order, file metadata and bytes.
TEST_F(WhisperCompatTest, UploadFormCarriesItsPartsInOrderWithTheAuthorizationRules)
{
    struct Case {
        char const* what;
        char const* provider; // catalogue id, or nullptr for custom-whisper at the server
        std::optional<std::string> language;
        std::string key;
        std::vector<std::string> part_names;
        // When empty, the header has to be absent altogether, not merely blank.
        std::optional<std::string> authorization;
        std::string target;
    };
    // These variables redirect the two catalogue providers to the local server for the duration of
    // the test. The second has a trailing slash, and its expected target still starts with a
    // single one, so joining origin and path must not double it.
    test::ScopedEnv zhipu("SAYO_ZHIPU_ORIGIN", m_server.origin());
    test::ScopedEnv groq("SAYO_GROQ_ORIGIN", m_server.origin() + "/");
    std::vector<Case> const cases {
        {"multi sends no language", nullptr, "multi", "sk-1", {"model", "file"}, "Bearer sk-1", "/v1/audio/transcriptions"},
        {"a language is sent after the file", nullptr, "en", "sk-1", {"model", "file", "language"}, "Bearer sk-1", "/v1/audio/transcriptions"},
        {"a blank key sends no Authorization", nullptr, std::nullopt, "   ", {"model", "file"}, std::nullopt, "/v1/audio/transcriptions"},
        {"glm-asr ends with stream=false", "glm-asr", "de", "k", {"model", "file", "language", "stream"}, "Bearer k", "/api/paas/v4/audio/transcriptions"},
        {"groq from its overridden origin", "groq-whisper", std::nullopt, " k", {"model", "file"}, "Bearer  k", "/openai/v1/audio/transcriptions"},
    };
    // 960,000 bytes / 32,000 bytes per second = 30 s, which is where the "30.0s" in the expected
    // log line comes from. It also divides evenly into 1,500 chunks.
    auto const pcm = pcm_of(960'000); // 30 s at 16 kHz
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Requests from earlier cases stay in the list, so the check is for exactly one more than
        // before.
        auto const before = m_server.requests().size();
        // The text has blanks on both ends and a JSON-escaped newline. Trimmed, it is "hello
        // world", the 11 characters the log line reports.
        m_server.enqueue(ScriptedResponse::text(200, R"({"text":"  hello world \n","language":"en"})", "application/json"));
        // Only the custom provider needs a preset. The catalogue ids are passed with none.
        auto provider = stt::create_stt_provider(c.provider ? c.provider : "custom-whisper",
            c.provider ? std::nullopt : std::optional(preset_for(m_server)), net::HttpClient {});
        ASSERT_TRUE(provider.has_value());
        auto transcript = run(**provider, {c.key, c.language, 16000, true}, pcm);
        ASSERT_TRUE(transcript.has_value()) << transcript.error().display();
        EXPECT_EQ(*transcript, std::optional<std::string>("hello world"));

        auto const requests = m_server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        auto const& request = requests.back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, c.target);
        auto const authorization = request.header("Authorization");
        // The key goes out as given: " k" produces two spaces after "Bearer". A key made only of
        // blanks drops the header instead.
        EXPECT_EQ(authorization ? std::optional(std::string(*authorization)) : std::nullopt, c.authorization);
        auto const parts = test::parse_form(request.header("Content-Type").value_or(""), request.body);
        std::vector<std::string> names;
        for (auto const& part : parts)
            names.push_back(part.name);
        EXPECT_EQ(names, c.part_names);
        // Fatal, because the lines below index the first two parts.
        ASSERT_GE(parts.size(), 2u);
        EXPECT_EQ(parts[0].filename, std::nullopt);
        EXPECT_EQ(parts[1].filename, std::optional<std::string>("audio.wav"));
        EXPECT_EQ(parts[1].content_type, std::optional<std::string>("audio/wav"));
        // The upload has to equal the encoder's output for the whole recording, which shows that
        // the chunks were joined in order with nothing lost.
        auto const wav = audio::encode_wav(pcm, 16000);
        EXPECT_EQ(parts[1].data, std::string(wav.begin(), wav.end()));
        // "multi" and an unset language both leave the part out. Otherwise it directly follows
        // model and file, hence index 2.
        if (c.language && *c.language != "multi") {
            EXPECT_EQ(parts[2].data, *c.language);
        }
        if (std::string_view(c.provider ? c.provider : "") == "glm-asr") {
            EXPECT_EQ(parts[0].data, "glm-asr-2512");
            EXPECT_EQ(parts.back().data, "false");
        }
    }
    // Three of the five cases use the custom provider. The other two don't log under this name.
    EXPECT_EQ(m_log.count("info custom-whisper: sending 30.0s of audio for transcription"), 3u);
    EXPECT_EQ(m_log.count("info custom-whisper transcription: 11 chars"), 3u);
    EXPECT_EQ(m_log.count("info custom-whisper provider ready (buffering mode)"), 3u);
}

TEST_F(WhisperCompatTest, ServerErrorsAreRetriedAfterOneThenTwoSeconds)
{
    stt::WhisperCompatProvider provider(preset_for(m_server), net::HttpClient {});
    m_server.enqueue(ScriptedResponse::text(503, "busy"));
    m_server.enqueue(ScriptedResponse::text(503, "still busy"));
    m_server.enqueue(ScriptedResponse::text(200, R"({"text":"third time"})", "application/json"));
    // 6,400 bytes are ten chunks, or 0.2 s of audio. The short recording keeps the run time down
    // to little more than the waits between attempts.
    auto transcript = run(provider, {"key", std::nullopt, 16000, true}, pcm_of(6400));
    ASSERT_TRUE(transcript.has_value()) << transcript.error().display();
    EXPECT_EQ(*transcript, std::optional<std::string>("third time"));

    auto const requests = m_server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The waits are 1 s and 2 s. Each bound is 50 ms lower to leave room for timer and clock
    // jitter; there is no upper bound, so a slow machine doesn't fail the test.
    EXPECT_GE(requests[1].received_at - requests[0].received_at, 950ms);
    EXPECT_GE(requests[2].received_at - requests[1].received_at, 1950ms);
    auto const first = test::parse_form(requests[0].header("Content-Type").value_or(""), requests[0].body);
    auto const third = test::parse_form(requests[2].header("Content-Type").value_or(""), requests[2].body);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(third.size(), 2u);
    EXPECT_EQ(third[1].data, first[1].data) << "every attempt uploads the same recording";
    // 44 bytes of WAV header plus the PCM.
    EXPECT_EQ(first[1].data.size(), 44u + 6400u);
    EXPECT_EQ(m_log.count("warning custom-whisper server error 503 (attempt 1/3): busy"), 1u);
    EXPECT_EQ(m_log.count("warning custom-whisper server error 503 (attempt 2/3): still busy"), 1u);

    // Three server errors in a row end with the third one.
    for (int i = 0; i < 3; ++i)
        m_server.enqueue(ScriptedResponse::text(502, "bad gateway"));
    // The same provider is used again. Connecting starts a new recording with a fresh set of three
    // attempts, which brings the request total from three to six.
    auto failed = run(provider, {"key", std::nullopt, 16000, true}, pcm_of(640));
    ASSERT_FALSE(failed.has_value());
    // When attempts run out, the last status and body become the error. There is no separate "gave
    // up" error.
    EXPECT_EQ(failed.error(), AppError::api(502, "bad gateway"));
    EXPECT_EQ(m_server.requests().size(), 6u);
    EXPECT_EQ(m_log.count("error custom-whisper HTTP 502: bad gateway"), 1u);
}

TEST_F(WhisperCompatTest, RefusedAnswerIsNotRetriedAndKeepsTheStartOfItsBody)
{
    // A two-byte character begins at byte 199, a three-byte one at byte 201.
    std::string body = "<html>" + std::string(193, 'x') + "\xC3\xA9" + "\xE2\x82\xAC" + std::string(800, 'y') + "</html>";
    ASSERT_EQ(body.substr(199, 2), "\xC3\xA9");
    m_server.enqueue(ScriptedResponse::text(401, body, "text/html"));
    stt::WhisperCompatProvider provider(preset_for(m_server), net::HttpClient {});
    auto transcript = run(provider, {"bad-key", std::nullopt, 16000, true}, pcm_of(640));
    ASSERT_FALSE(transcript.has_value());
    EXPECT_EQ(transcript.error().kind(), AppError::Kind::Api);
    EXPECT_EQ(transcript.error().status(), 401);
    // The excerpt limit of 200 bytes would fall between the two bytes of the character at 199 and
    // 200. It is moved forward to 201 to keep that character, and the three-byte one starting
    // there is left out.
    EXPECT_EQ(transcript.error().message(), body.substr(0, 201)) << "keeps the character that begins at byte 199 whole";
    EXPECT_EQ(m_server.requests().size(), 1u);

    // Neither is a connection that is refused.
    auto closed_port = std::make_unique<test::HttpServer>();
    auto const url = closed_port->url("/v1");
    closed_port.reset();
    auto preset = stt::custom_whisper_preset(url, "m");
    ASSERT_TRUE(preset.has_value());
    stt::WhisperCompatProvider unreachable(*preset, net::HttpClient {});
    auto refused = run(unreachable, {"key", std::nullopt, 16000, true}, pcm_of(640));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Network) << refused.error().display();
    EXPECT_EQ(m_log.count("warning custom-whisper timeout (attempt 1/3)"), 0u);
}

TEST_F(WhisperCompatTest, TimeoutsAreRetriedThenReportedWithTheLimitThatRanOut)
{
    // Each answer is held back for 3 s, ten times the 300 ms limit given to the provider below, so
    // none can arrive in time.
    for (int i = 0; i < 3; ++i)
        m_server.enqueue(ScriptedResponse::text(200, R"({"text":"late"})").delay_headers(3s));
    stt::WhisperCompatProvider provider(preset_for(m_server), net::HttpClient {}, 300ms);
    auto transcript = run(provider, {"key", std::nullopt, 16000, true}, pcm_of(640));
    ASSERT_FALSE(transcript.has_value());
    // The error carries the limit of one attempt, not the time spent over all three.
    EXPECT_EQ(transcript.error(), AppError::timeout(300ms));
    // The client gives up on its own clock, so the server may record the last request slightly
    // later. Waiting first keeps the exact count below from racing.
    EXPECT_TRUE(m_server.wait_for_requests(3, 2s));
    EXPECT_EQ(m_server.requests().size(), 3u);
    EXPECT_EQ(m_log.count("warning custom-whisper timeout (attempt 1/3)"), 1u);
    EXPECT_EQ(m_log.count("warning custom-whisper timeout (attempt 2/3)"), 1u);
}

// Separates silence from an unreadable answer. A null, missing or blank text succeeds with no
// transcript, while a text of another type, a non-object or invalid JSON is an error.
TEST_F(WhisperCompatTest, AnswersWithoutUsableTextGiveNothingOrAMalformedAnswerError)
{
    struct Case {
        std::string body;
        std::optional<std::string> transcript; // when it succeeds
        // If unset, the call must succeed, and an unset transcript then means success with nothing
        // said. Only a fragment is matched, so the tests don't depend on the parser's full
        // wording.
        std::optional<std::string> error;      // part of the Malformed error's message when it fails
    };
    // The last row holds a lone 0xE9 byte, which is not valid UTF-8. The error must contain EF BF
    // BD, the encoding of the replacement character U+FFFD, in its place.
    std::vector<Case> const cases {
        {R"({"text":null})", std::nullopt, std::nullopt},
        {R"({"result":"hello"})", std::nullopt, std::nullopt},
        {R"({"text":" \t\n "})", std::nullopt, std::nullopt},
        {R"({"text":"Grüße"})", "Grüße", std::nullopt},
        {"<html>not json</html>", std::nullopt, "the service answered without a readable transcript: <html>not json</html> ("},
        {"", std::nullopt, "the service answered with an empty body instead of a transcript"},
        // Answers that are JSON but not a transcript: something unreadable, not silence.
        {R"({"text":42})", std::nullopt, R"(the service answered without a readable transcript: {"text":42})"},
        {R"(["text"])", std::nullopt, "the service answered without a readable transcript"},
        {R"({"text":{"value":"hi"}})", std::nullopt, "the service answered without a readable transcript"},
        // A parser message quotes the bytes where it stopped; they come out valid UTF-8.
        {"{\"text\":\"caf\xE9\"}", std::nullopt, "\xEF\xBF\xBD"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        m_server.enqueue(ScriptedResponse::text(200, c.body, "application/json"));
        stt::WhisperCompatProvider provider(preset_for(m_server), net::HttpClient {});
        auto transcript = run(provider, {"key", std::nullopt, 16000, true}, pcm_of(640));
        if (c.error) {
            ASSERT_FALSE(transcript.has_value()) << (*transcript).value_or("(nothing)");
            EXPECT_EQ(transcript.error().kind(), AppError::Kind::Malformed);
            EXPECT_NE(transcript.error().message().find(*c.error), std::string::npos) << transcript.error().message();
            EXPECT_TRUE(text::is_valid_utf8(transcript.error().message()));
        } else {
            ASSERT_TRUE(transcript.has_value()) << transcript.error().display();
            EXPECT_EQ(*transcript, c.transcript);
        }
    }
    EXPECT_EQ(m_server.requests().size(), cases.size()) << "unreadable answers are not retried";
}

// The status is 200 in each case, so the failure appears only while the body is read. The limit
// therefore has to cover the body as well as the headers.
TEST_F(WhisperCompatTest, AnAnswerThatBreaksOffIsANetworkErrorWithItsCause)
{
    struct Case {
        char const* what;
        ScriptedResponse response;
        int copies; // a timeout is retried: the same answer three times
        AppError::Kind kind;
    };
    // The first answer promises 500 bytes and closes after a few; the second has a chunk size,
    // "zz", that is not hexadecimal.
    Case const cases[] {
        {"closed in the middle of the body",
            ScriptedResponse(200).header("Content-Length", "500").chunk(R"({"text":"hel)").framing(test::Framing::Close), 1,
            AppError::Kind::Network},
        {"chunked encoding that is garbage",
            ScriptedResponse(200).header("Transfer-Encoding", "chunked").chunk("zz\r\nnot a chunk\r\n").framing(test::Framing::Close), 1,
            AppError::Kind::Network},
        {"a body that stalls past the limit", ScriptedResponse(200).chunk(R"({"text":)").stall(3s).framing(test::Framing::Chunked), 3,
            AppError::Kind::Timeout},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The copies must equal the attempts made. An answer left in the queue would be served to
        // the next case.
        for (int i = 0; i < c.copies; ++i)
            m_server.enqueue(c.response);
        stt::WhisperCompatProvider provider(preset_for(m_server), net::HttpClient {}, 500ms);
        auto transcript = run(provider, {"key", std::nullopt, 16000, true}, pcm_of(640));
        ASSERT_FALSE(transcript.has_value());
        EXPECT_EQ(transcript.error().kind(), c.kind) << transcript.error().display();
        // A truncated body must be reported as a transport failure, not handed to the JSON parser
        // and blamed on its syntax.
        EXPECT_EQ(transcript.error().display().find("parse error"), std::string::npos) << transcript.error().display();
    }
}

TEST_F(WhisperCompatTest, ARefusedAnswerIsReadOnlyAsFarAsItsExcerpt)
{
    // 5 MB of error page with a malformed byte in its first 200: only the start is read, and
    // the excerpt carries no malformed byte.
    std::string page = "<html>\xFF" + std::string(5'000'000, 'x');
    m_server.enqueue(ScriptedResponse::text(403, page, "text/html"));
    stt::WhisperCompatProvider provider(preset_for(m_server), net::HttpClient {});
    auto transcript = run(provider, {"key", std::nullopt, 16000, true}, pcm_of(640));
    ASSERT_FALSE(transcript.has_value());
    // The 200-byte limit counts bytes as received: 6 for the tag, 1 malformed and 193 of filler.
    // Replacing the malformed byte with a three-byte character happens afterwards, so the message
    // is 202 bytes long.
    EXPECT_EQ(transcript.error(), AppError::api(403, "<html>\uFFFD" + std::string(193, 'x')));
}

TEST_F(WhisperCompatTest, KeyBufferLimitAndNothingToSendAreDecidedWithoutTheNetwork)
{
    stt::WhisperCompatProvider provider(preset_for(m_server), net::HttpClient {});
    // The lambda captures by reference and its coroutine reads those captures through the closure
    // object, so the closure is kept in a named variable that outlives the run. Inside a coroutine
    // only EXPECT works, since ASSERT expands to a plain return.
    auto body = [&]() -> asio::awaitable<void> {
        // Never connected: nothing to upload.
        auto before_connect = co_await provider.finalize();
        EXPECT_EQ(before_connect, Transcript(std::nullopt));

        auto empty_key = provider.connect({"", std::nullopt, 16000, true});
        EXPECT_EQ(co_await std::move(empty_key), std::unexpected(AppError::auth("custom-whisper API key is empty")));

        // Blanks count as a key here; only a truly empty string is refused. This lets services
        // without authorization be used.
        auto blank_key = provider.connect({"   ", std::nullopt, 16000, true});
        EXPECT_TRUE((co_await std::move(blank_key)).has_value());
        auto nothing_recorded = co_await provider.finalize();
        EXPECT_EQ(nothing_recorded, Transcript(std::nullopt));

        // Leaves room for exactly 640 bytes, so the next chunk reaches the limit and a single
        // further byte exceeds it.
        auto almost = pcm_of(stt::WhisperCompatProvider::max_buffer_bytes - 640);
        EXPECT_TRUE((co_await provider.send_audio(almost)).has_value());
        auto const one_chunk = pcm_of(641);
        EXPECT_TRUE((co_await provider.send_audio(std::span(one_chunk).first(640))).has_value()) << "exactly the limit is accepted";
        EXPECT_EQ(co_await provider.send_audio(std::span(one_chunk).first(1)),
            std::unexpected(AppError::config("custom-whisper: audio exceeds maximum length (~12 min)")));

        // Once a chunk was refused, later ones are too, even small ones that would fit: the
        // upload never has a gap.
        auto again = provider.connect({"key", std::nullopt, 16000, true});
        EXPECT_TRUE((co_await std::move(again)).has_value());
        EXPECT_TRUE((co_await provider.send_audio(almost)).has_value());
        // 641 bytes against 640 free: the chunk is refused whole, not cut to fit.
        EXPECT_EQ(co_await provider.send_audio(one_chunk),
            std::unexpected(AppError::config("custom-whisper: audio exceeds maximum length (~12 min)")));
        EXPECT_FALSE((co_await provider.send_audio(std::span(one_chunk).first(640))).has_value());
    };
    EXPECT_TRUE(m_runner.run(body()));
    EXPECT_EQ(m_server.requests().size(), 0u);
    // finalize found nothing to send twice, but only one of those calls logs this line.
    EXPECT_EQ(m_log.count("info custom-whisper: no audio buffered, skipping"), 1u);
}

TEST_F(WhisperCompatTest, AudioPastTheLimitIsLeftOutWithOneWarning)
{
    // 14 minutes in 640-byte chunks: the first ~786 s are uploaded, the rest is refused chunk by
    // chunk and reported once.
    m_server.enqueue(ScriptedResponse::text(200, R"({"text":"long talk"})", "application/json"));
    stt::WhisperCompatProvider provider(preset_for(m_server), net::HttpClient {});
    std::size_t refused = 0;
    // Keeps sending after refusals and still finalizes, which the shared helper would not do
    // because it stops at the first failed send.
    auto body = [&]() -> asio::awaitable<Transcript> {
        auto connecting = provider.connect({"key", std::nullopt, 16000, true});
        (void)co_await std::move(connecting);
        std::vector<std::uint8_t> const chunk(640, 1);
        // 50 chunks of 20 ms per second over 14 minutes make 42,000 chunks.
        for (int i = 0; i < 14 * 60 * 50; ++i)
            if (!co_await provider.send_audio(chunk))
                ++refused;
        co_return co_await provider.finalize();
    };
    // An explicit deadline of 60 s allows for the many sends and an upload of about 25 MB.
    auto transcript = m_runner.run(body(), 60s);
    ASSERT_TRUE(transcript.has_value());
    // Two layers are checked in turn: whether the run finished in time, then whether the provider
    // succeeded.
    ASSERT_TRUE(transcript->has_value()) << transcript->error().display();
    EXPECT_EQ(**transcript, std::optional<std::string>("long talk"));
    // 39,321 chunks fit, so 2,679 are refused. At 20 ms each that is 786.42 s kept and 53.58 s
    // dropped, the rounded figures in the warning below.
    EXPECT_EQ(refused, 14u * 60u * 50u - 39321u);

    // The complete list of warnings is compared, so an extra one for each refused chunk would fail
    // the test.
    std::vector<std::string> warnings;
    for (auto const& line : m_log.lines())
        if (line.starts_with("warning"))
            warnings.push_back(line);
    EXPECT_EQ(warnings, std::vector<std::string> {"warning custom-whisper: the recording is longer than the ~12 min limit: "
                                                  "the first 786.4s are sent, the last 53.6s were left out"});
    auto const uploaded = m_server.requests().at(0).body.size();
    EXPECT_GT(uploaded, 39321u * 640u);
    // The 2,000 spare bytes cover the WAV header, the form boundaries and the other parts. One
    // more second of audio would be 32,000.
    EXPECT_LT(uploaded, 39321u * 640u + 2000u) << "only what fitted went up";
}

TEST_F(WhisperCompatTest, RecvNeverCompletesAndLosesNothingWhenAbandoned)
{
    using namespace asio::experimental::awaitable_operators;
    stt::WhisperCompatProvider provider(preset_for(m_server), net::HttpClient {});
    m_server.enqueue(ScriptedResponse::text(200, R"({"text":"after the race"})", "application/json"));
    auto body = [&]() -> asio::awaitable<void> {
        auto connecting = provider.connect({"key", std::nullopt, 16000, true});
        EXPECT_TRUE((co_await std::move(connecting)).has_value());
        auto const chunk = pcm_of(640);
        for (int i = 0; i < 3; ++i) {
            asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
            // The operator returns once one side completes and the other has been cancelled. recv
            // must therefore respond to cancellation, or the race would never end even after the
            // timer fires.
            auto winner = co_await (timer.async_wait(asio::use_awaitable) || provider.recv());
            EXPECT_EQ(winner.index(), 0u) << "the batch provider has no events";
            // Sending after each abandoned recv shows that cancelling it leaves the provider
            // connected and able to take audio.
            EXPECT_TRUE((co_await provider.send_audio(chunk)).has_value());
        }
        auto transcript = co_await provider.finalize();
        EXPECT_EQ(transcript, Transcript(std::optional<std::string>("after the race")));
    };
    EXPECT_TRUE(m_runner.run(body()));
}

TEST_F(WhisperCompatTest, RequestAfterPrewarmReusesThePrewarmedConnection)
{
    storage::AppConfig config;
    config.stt_provider = "custom-whisper";
    config.stt_custom_base_url = m_server.url("/v1");
    // Keeps the language model out of this test, so the speech server is the only one contacted.
    config.polish_enabled = false;
    // Order matters: the first answer goes to the prewarm request, the second to the upload.
    m_server.enqueue(ScriptedResponse(200));
    m_server.enqueue(ScriptedResponse::text(200, R"({"text":"warm"})", "application/json"));

    // The same client is passed to the prewarm and to the provider. That is what links them: a
    // separate client would have no open connection to reuse.
    net::HttpClient client;
    auto warmed = m_runner.run(stt::prewarm_connections(config, client));
    EXPECT_TRUE(warmed);
    EXPECT_EQ(m_server.connections_accepted(), 1u);

    auto preset = stt::custom_whisper_preset(config.stt_custom_base_url, config.stt_custom_model);
    ASSERT_TRUE(preset.has_value());
    stt::WhisperCompatProvider provider(*preset, client);
    auto transcript = run(provider, {"key", std::nullopt, 16000, true}, pcm_of(3200));
    ASSERT_TRUE(transcript.has_value()) << transcript.error().display();
    EXPECT_EQ(*transcript, std::optional<std::string>("warm"));

    auto const requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[0].target, "/v1");
    EXPECT_EQ(requests[1].target, "/v1/audio/transcriptions");
    // Both requests carry the same connection id, and the accepted count stays at one, so the
    // upload did not open a second connection.
    EXPECT_EQ(requests[1].connection, requests[0].connection);
    EXPECT_EQ(m_server.connections_accepted(), 1u);
    EXPECT_EQ(m_log.count("debug Pre-warming HTTP connection to " + m_server.url("/v1")), 1u);
    EXPECT_EQ(m_log.count("debug STT connection pre-warm complete"), 1u);
}

TEST_F(WhisperCompatTest, PrewarmWarmsTheLanguageModelOnlyForKnownProvidersWithPolishingOn)
{
    // A second server gives the language model its own request count, separate from the speech
    // service.
    test::HttpServer llm;
    storage::AppConfig config;
    config.stt_provider = "custom-whisper";
    config.stt_custom_base_url = m_server.url("/v1");
    config.polish_enabled = true;
    config.llm_base_url = llm.url("/api/v1");
    EXPECT_TRUE(m_runner.run(stt::prewarm_connections(config, net::HttpClient {})));
    ASSERT_EQ(llm.requests().size(), 1u);
    EXPECT_EQ(llm.requests()[0].method, "HEAD");
    EXPECT_EQ(llm.requests()[0].target, "/api/v1");
    EXPECT_EQ(m_log.count("debug LLM connection pre-warm complete"), 1u);

    // Only the provider id changes; polishing stays on and both addresses remain set. Both request
    // counts must stay at one, so the unknown id alone stops the warming, yet the call still
    // completes normally.
    config.stt_provider = "Deepgram";
    EXPECT_TRUE(m_runner.run(stt::prewarm_connections(config, net::HttpClient {})));
    EXPECT_EQ(llm.requests().size(), 1u) << "an unknown provider skips the language model too";
    EXPECT_EQ(m_log.count("debug Unknown STT provider 'Deepgram', skipping pre-warm"), 1u);
    EXPECT_EQ(m_server.requests().size(), 1u);
}
