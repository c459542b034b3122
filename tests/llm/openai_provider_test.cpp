// The chat-completion client against a scripted local server.

#include "core/log.hpp"
#include "llm/openai_provider.hpp"
#include "net/coro.hpp"
#include "support/http_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

namespace sayo::llm {
namespace {

using namespace std::chrono_literals;
using test::Framing;
using test::HttpServer;
using test::ScriptedResponse;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Keeps the library's log lines of warning level and above.
class CapturedLog : public spdlog::sinks::base_sink<std::mutex> {
public:
    // The sink is created and added to the library's logger once for the whole program; later
    // calls only empty it. Adding one for each test would leave the old sinks behind on the
    // logger.
    static std::shared_ptr<CapturedLog> install()
    {
        static auto const sink = [] {
            auto s = std::make_shared<CapturedLog>();
            // Lower levels are dropped before they reach the list, so an expected empty list still
            // allows info and debug lines.
            s->set_level(spdlog::level::warn);
            sayo::log().sinks().push_back(s);
            return s;
        }();
        sink->clear();
        return sink;
    }

    std::vector<std::string> lines()
    {
        // This is the mutex base_sink holds while it calls sink_it_, so the copy is taken between
        // two log lines and not during one.
        std::lock_guard lock(mutex_);
        return m_lines;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        m_lines.clear();
    }

protected:
    // base_sink calls this with mutex_ already held. Locking it again here would deadlock, as
    // std::mutex is not recursive.
    void sink_it_(spdlog::details::log_msg const& msg) override
    {
        m_lines.push_back(fmt::format("{}: {}", spdlog::level::to_string_view(msg.level), msg.payload));
    }
    void flush_() override {}

private:
    std::vector<std::string> m_lines;
};

// One event with a content delta: data: {"choices":[{"delta":{"content":"…"}}]}. dump() writes no
// line breaks and escapes those inside the text, so the event stays on one line up to the blank
// line that ends it.
std::string sse_content(std::string_view text)
{
    return "data: " + nlohmann::json {{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

ScriptedResponse event_stream()
{
    return ScriptedResponse(200).header("Content-Type", "text/event-stream").framing(Framing::Chunked);
}

// Each test gets a new server, provider and list of pieces, and an emptied log. Within a test the
// requests, pieces and captured lines pile up, so loops over several cases clear what they
// compare.
struct OpenAiProviderTest : ::testing::Test {
    HttpServer server;
    test::CoroRunner runner;
    std::shared_ptr<CapturedLog> captured = CapturedLog::install();
    OpenAiProvider provider {net::HttpClient {}};
    LlmConfig config {.api_key = "sk-test", .model = "google/gemini-2.5-flash", .base_url = server.url("/api/v1")};
    std::vector<std::string> pieces;

    // Runs one request to its end and returns the provider's own result. An empty result from the
    // runner means that the 60 seconds ran out; it becomes a config error, which cannot be
    // mistaken for one of the provider's timeouts.
    std::expected<std::string, AppError> polish(PolishRequest request, bool stream = true)
    {
        ChunkCallback on_chunk;
        // The provider goes by the callback: with an empty one it asks for a non-streaming answer,
        // and the body carries "stream": false.
        if (stream)
            on_chunk = [this](std::string_view piece) { pieces.emplace_back(piece); };
        auto result = runner.run(provider.polish(config, std::move(request), on_chunk), 60s);
        if (!result)
            return std::unexpected(AppError::config("deadline"));
        return *result;
    }

    static PolishRequest request(std::string text = "hello world")
    {
        PolishRequest r;
        r.text = std::move(text);
        return r;
    }

    nlohmann::json sent_body(std::size_t index = 0) { return nlohmann::json::parse(server.requests().at(index).body); }
};

TEST_F(OpenAiProviderTest, StreamsPiecesAsTheyArrive)
{
    // CR LF lines, events cut across TCP writes, pauses between writes.
    std::string first = sse_content("Hello");
    // The first event is cut after 20 bytes, that is after data: {"choices":[{" and so inside a
    // member name. The remainder is first.size() - 22 bytes long, which leaves off the two closing
    // newlines so that CR LF can take their place. The second event keeps its plain newlines, so
    // both line endings occur in one stream.
    server.enqueue(event_stream()
                       .chunk(": OPENROUTER PROCESSING\r\n\r\n")
                       .chunk(first.substr(0, 20), 50ms)
                       .chunk(first.substr(20, first.size() - 22) + "\r\n\r\n", 50ms)
                       .chunk(sse_content(", world").insert(0, "event: message\r\n"), 50ms)
                       .chunk("data: [DONE]\r\n\r\n", 50ms));

    auto answer = polish(request());

    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(*answer, "Hello, world");
    // One piece for each event, however its bytes were spread over the writes.
    EXPECT_THAT(pieces, ElementsAre("Hello", ", world"));

    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/v1/chat/completions");
    EXPECT_EQ(sent.header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    auto body = sent_body();
    EXPECT_EQ(body["model"], "google/gemini-2.5-flash");
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["max_tokens"], 4096);
    EXPECT_EQ(body["temperature"], 0.3);
    EXPECT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][1]["content"], "<transcription>\nhello world\n</transcription>");
    EXPECT_TRUE(captured->lines().empty());
}

TEST_F(OpenAiProviderTest, StreamEdgeCases)
{
    // The two parts join to "Thinking done", 13 characters, the number the warning gives below.
    // They are held back until the stream is over, as only then is it known that no content
    // follows.
    std::string const reasoning_a = R"(data: {"choices":[{"delta":{"reasoning_content":"Think"}}]})" "\n\n";
    std::string const reasoning_b = R"(data: {"choices":[{"delta":{"reasoning_content":"ing done"}}]})" "\n\n";
    struct Case {
        char const* what;
        ScriptedResponse response;
        std::string answer;
        std::vector<std::string> pieces;
        std::vector<std::string> log;
    };
    Case cases[] {
        {"lines after [DONE] in the last block are never read",
            event_stream().chunk(sse_content("A")).chunk("data: [DONE]\n\n" + sse_content("B"), 20ms),
            "A", {"A"}, {}},
        {"events without any text yield the empty answer",
            event_stream().chunk(R"(data: {"choices":[{"delta":{"role":"assistant"}}]})" "\n\n"),
            "", {}, {"error: LLM streaming returned no content and no reasoning_content"}},
        {"reasoning only becomes the answer, passed once and whole",
            event_stream().chunk(reasoning_a).chunk(reasoning_b, 20ms).chunk("data: [DONE]\n\n"),
            "Thinking done", {"Thinking done"},
            {"warning: LLM content empty, using reasoning_content (13 chars) as output"}},
        {"comments and lines that are not JSON are skipped",
            event_stream().chunk(": keep-alive\n\ndata: ping\n\n" + sse_content("ok") + "data: {broken\n\n"),
            "ok", {"ok"}, {}},
    };
    for (auto& c : cases) {
        captured->clear();
        pieces.clear();
        server.enqueue(c.response);
        auto answer = polish(request());
        ASSERT_TRUE(answer) << c.what << ": " << answer.error().display();
        EXPECT_EQ(*answer, c.answer) << c.what;
        EXPECT_EQ(pieces, c.pieces) << c.what;
        EXPECT_EQ(captured->lines(), c.log) << c.what;
    }
}

// The stall of 25 s is longer than the 15 s the client waits for more data, so reading on to the
// end of the response would give a timeout instead of the answer.
TEST_F(OpenAiProviderTest, DoneEndsTheAnswerWhileTheConnectionStaysOpen)
{
    // The service sends [DONE] and keeps the response open: the answer is complete all the same.
    server.enqueue(event_stream().chunk(sse_content("Hello")).chunk(sse_content(" there"), 20ms).chunk("data: [DONE]\n\n", 20ms).stall(25s));

    auto answer = polish(request());

    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(*answer, "Hello there");
    EXPECT_THAT(pieces, ElementsAre("Hello", " there"));
    EXPECT_EQ(server.requests().size(), 1u);
}

// What decides is whether an event could be parsed. The role-only delta in StreamEdgeCases gives
// an empty answer, while a stream without one readable event gives an error; keep-alives and
// skipped lines do not count.
TEST_F(OpenAiProviderTest, AnAnswerWeCannotReadIsAnErrorNotAnEmptyText)
{
    struct Case {
        char const* what;
        ScriptedResponse response;
        std::string message;
    };
    // In the last case 2 << 20 is 2097152 bytes, twice the limit, and no newline comes. The limit
    // keeps the client from collecting such a line without end.
    Case cases[] {
        {"no body at all", event_stream(), "the service answered with an empty event stream"},
        {"only keep-alives and lines that are not events", event_stream().chunk(": keep-alive\n\ndata: ping\n\n"),
            "the service answered with an empty event stream"},
        {"data: without the blank", event_stream().chunk(R"(data:{"choices":[{"delta":{"content":"x"}}]})" "\n\n"),
            "the service answered with an empty event stream"},
        {"a line without end past 1 MiB", event_stream().chunk("data: " + std::string(2 << 20, 'x')),
            "the service sent an event line longer than 1048576 bytes"},
    };
    for (auto& c : cases) {
        pieces.clear();
        server.enqueue(c.response);
        auto answer = polish(request());
        ASSERT_FALSE(answer) << c.what << " gave \"" << *answer << "\"";
        EXPECT_EQ(answer.error(), AppError::malformed(c.message)) << c.what;
        EXPECT_TRUE(pieces.empty()) << c.what;
    }
}

TEST_F(OpenAiProviderTest, ErrorExcerptsAreValidUtf8)
{
    // Four bytes here belong to no whole character: 0xFF, which does not occur in UTF-8, 0xC3
    // without its second byte, and 0xE2 0x82, the first two of a three-byte character. Each of
    // them becomes one U+FFFD, so the cut-off character gives two.
    server.enqueue(ScriptedResponse::text(400, "bad \xFF\xC3 request \xE2\x82", "text/plain"));

    auto answer = polish(request());

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), AppError::api(400, "bad \uFFFD\uFFFD request \uFFFD\uFFFD"));
}

TEST_F(OpenAiProviderTest, ServerErrorIsRetriedAfterOneSecond)
{
    server.enqueue(ScriptedResponse::text(503, "overloaded"));
    server.enqueue(event_stream().chunk(sse_content("fine")));

    auto answer = polish(request());

    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(*answer, "fine");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_GE(requests[1].received_at - requests[0].received_at, 950ms);
    EXPECT_EQ(requests[1].body, requests[0].body);
    EXPECT_THAT(captured->lines(), ElementsAre("warning: LLM server error 503 (attempt 1/3), retrying"));
}

// Three attempts in all, with waits of one and then two seconds between them. The error is that of
// the last attempt, 503, and only the first two are logged, since no retry follows the third.
TEST_F(OpenAiProviderTest, ThirdServerErrorFailsWithItsStatusAndExcerpt)
{
    for (auto status : {500, 502, 503})
        server.enqueue(ScriptedResponse::text(static_cast<std::uint16_t>(status), "down " + std::to_string(status)));

    auto answer = polish(request());

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), AppError::api(503, "down 503"));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_GE(requests[1].received_at - requests[0].received_at, 950ms);
    EXPECT_GE(requests[2].received_at - requests[1].received_at, 1950ms);
    EXPECT_THAT(captured->lines(), ElementsAre("warning: LLM server error 500 (attempt 1/3), retrying",
                                       "warning: LLM server error 502 (attempt 2/3), retrying"));
}

TEST_F(OpenAiProviderTest, ClientErrorFailsAtOnceWithTheBodyExcerpt)
{
    // 199 ASCII bytes, then a four-byte character that begins before byte 200.
    std::string const body = std::string(199, 'e') + "\xF0\x9F\x94\x91" + std::string(300, 'z');
    server.enqueue(ScriptedResponse::text(401, body, "application/json"));

    auto answer = polish(request());

    ASSERT_FALSE(answer);
    // 199 + 4 = 203: a cut at exactly 200 bytes would fall inside the character, so the excerpt
    // runs on to its end.
    EXPECT_EQ(answer.error(), AppError::api(401, body.substr(0, 203)));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(pieces.empty());
}

// Once a piece has been delivered, a retry would hand the caller the beginning of the answer
// twice, so a stall after that is final.
TEST_F(OpenAiProviderTest, StreamStallingPastTheLimitTimesOutWithoutRetry)
{
    server.enqueue(event_stream().chunk(sse_content("partial")).stall(25s));
    // Queued so that a retry would succeed and be noticed in the checks below.
    server.enqueue(event_stream().chunk(sse_content("must not be asked for")));

    auto answer = polish(request());

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), AppError::Kind::Timeout);
    EXPECT_EQ(answer.error().display(), "Timeout after 15.0s") << "the limit that ran out";
    EXPECT_THAT(pieces, ElementsAre("partial")); // what was delivered stays delivered
    EXPECT_EQ(server.requests().size(), 1u);
}

// The same 15 s limit, but here it runs out before any text has arrived, so asking again repeats
// nothing. The first answer's headers come after 20 s, too late for the client.
TEST_F(OpenAiProviderTest, AnswerThatDoesNotBeginWithinTheLimitIsRetried)
{
    server.enqueue(event_stream().chunk(sse_content("too late")).delay_headers(20s));
    server.enqueue(event_stream().chunk(sse_content("second")));

    auto answer = polish(request());

    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(*answer, "second");
    EXPECT_THAT(pieces, ElementsAre("second"));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_GE(requests[1].received_at - requests[0].received_at, 15s);
    EXPECT_THAT(captured->lines(), ElementsAre("warning: LLM connection timeout (attempt 1/3), retrying"));
}

TEST_F(OpenAiProviderTest, RefusedConnectionsAreRetriedTwice)
{
    std::uint16_t closed_port = 0;
    {
        HttpServer gone;
        // The port must be read while the server lives; once it is gone, nothing listens there and
        // a connection is refused.
        closed_port = gone.port();
    }
    config.base_url = "http://127.0.0.1:" + std::to_string(closed_port) + "/v1";

    auto answer = polish(request());

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), AppError::Kind::Network);
    EXPECT_EQ(answer.error().reach(), AppError::Reach::Refused);
    // Two warnings for three attempts: the last failure is returned to the caller, not logged as a
    // retry.
    EXPECT_THAT(captured->lines(), ElementsAre("warning: LLM connection failed (attempt 1/3), retrying",
                                       "warning: LLM connection failed (attempt 2/3), retrying"));
}

TEST_F(OpenAiProviderTest, NonStreamingAnswer)
{
    struct Case {
        char const* what;
        ScriptedResponse response;
        std::expected<std::string, AppError> expected;
        std::vector<std::string> log;
    };
    // Unlike in a stream, reasoning_content does not step in for empty content: the second case
    // yields the empty answer and a warning. The last case needs no message text, as the loop
    // compares only the error's kind and a part of its message.
    Case cases[] {
        {"message content", ScriptedResponse::text(200, R"({"choices":[{"message":{"content":"Done."}}]})", "application/json"),
            "Done.", {}},
        // What came back may quote the dictation: the log line gives its size and shape only.
        {"no content", ScriptedResponse::text(200, R"({"choices":[{"message":{"content":"","reasoning_content":"The user said: meet Anna at noon"}}],"n":1})", "application/json"),
            "", {R"(warning: LLM non-streaming returned empty content; the response (101 bytes) has the shape {"choices":[{"message":{"content":string(0),"reasoning_content":string(32)}}],"n":number})"}},
        {"not JSON", ScriptedResponse::text(200, "<html>gateway</html>", "text/html"),
            std::unexpected(AppError::malformed("")), {}},
    };
    for (auto& c : cases) {
        captured->clear();
        server.enqueue(c.response);
        auto answer = polish(request(), false);
        // Requests pile up over the loop, so the one just sent is the last.
        EXPECT_EQ(sent_body(server.requests().size() - 1)["stream"], false) << c.what;
        // A mismatch has to end the test here: *c.expected is read below whenever there is an
        // answer, and that is undefined if the case expects an error.
        ASSERT_EQ(answer.has_value(), c.expected.has_value()) << c.what;
        if (answer) {
            EXPECT_EQ(*answer, *c.expected) << c.what;
        } else {
            EXPECT_EQ(answer.error().kind(), AppError::Kind::Malformed) << c.what;
            EXPECT_THAT(answer.error().message(), HasSubstr("error decoding response body")) << c.what;
        }
        EXPECT_EQ(captured->lines(), c.log) << c.what;
    }
}

// The model name changes the body: temperature is 1.0 where the first test saw 0.3, and top_p and
// thinking are sent as well.
TEST_F(OpenAiProviderTest, GlmModelsGetTheirOwnMembersOnTheWire)
{
    config.model = "glm-4.5";
    config.base_url = server.url("/api/paas/v4/"); // used as given: the slash doubles
    server.enqueue(ScriptedResponse::text(200, R"({"choices":[{"message":{"content":"ok"}}]})", "application/json"));

    auto answer = polish(request(), false);

    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(server.requests().at(0).target, "/api/paas/v4//chat/completions");
    auto body = sent_body();
    EXPECT_EQ(body["temperature"], 1.0);
    EXPECT_EQ(body["top_p"], 0.95);
    EXPECT_EQ(body["thinking"], (nlohmann::json {{"type", "enabled"}}));
}

}
}
