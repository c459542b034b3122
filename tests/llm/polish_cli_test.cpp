// `sayo polish` as scripts use it: the real executable against a local chat-completion server.

#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace sayo;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// gtest builds a new fixture for each test, so every test starts with its own data directory and
// its own server with an empty request list. The child process learns of both only through the
// environment set in sayo().
class PolishCliTest : public ::testing::Test {
protected:
    // Takes args by value, so putting the binary in front leaves the caller's list as it was; the
    // failure loop below still prints args.back() after the call.
    test::ProcessResult sayo(std::vector<std::string> args)
    {
        args.insert(args.begin(), SAYO_BINARY);
        // The base URL carries the path /api/v1, and the command appends /chat/completions to it.
        return test::run_process(args,
            {{"SAYO_DATA_DIR", (m_dir / "data").string()}, {"SAYO_LOG", ""},
                {"SAYO_OPENROUTER_BASE_URL", server.url("/api/v1")}});
    }

    // Looks at the first request only; at(0) throws if the command never reached the server, which
    // fails the test.
    nlohmann::json sent_body() { return nlohmann::json::parse(server.requests().at(0).body); }

    test::TempDir m_dir;
    test::HttpServer server;
};

TEST_F(PolishCliTest, StreamsTheAnswerToStdout)
{
    // The second write holds two events, the last delta and the [DONE] mark, so the client has to
    // split events at blank lines and not at network chunks.
    server.enqueue(test::ScriptedResponse(200)
                       .header("Content-Type", "text/event-stream")
                       .framing(test::Framing::Chunked)
                       .chunk("data: {\"choices\":[{\"delta\":{\"content\":\"Sehr \"}}]}\n\n")
                       .chunk("data: {\"choices\":[{\"delta\":{\"content\":\"gut\"}}]}\n\ndata: [DONE]\n\n", 50ms));

    auto r = sayo({"polish", "very good", "--app-type", "Email", "--translate", "de", "--selected", "Good."});

    ASSERT_EQ(r.exit_code, 0) << r.err;
    // "Sehr " and "gut" are joined as they came; the final newline is in neither delta and comes
    // from the command.
    EXPECT_EQ(r.out, "Sehr gut\n");
    auto request = server.requests().at(0);
    EXPECT_EQ(request.target, "/api/v1/chat/completions");
    auto body = sent_body();
    EXPECT_EQ(body["model"], "google/gemini-2.5-flash");
    EXPECT_EQ(body["stream"], true);
    // The system prompt, the selected text and the transcription, in that order.
    ASSERT_EQ(body["messages"].size(), 3u);
    std::string system = body["messages"][0]["content"];
    EXPECT_THAT(system, HasSubstr("\nContext: Email."));
    EXPECT_THAT(system, HasSubstr("translate the final result into German (Deutsch)."));
    EXPECT_EQ(body["messages"][1]["content"], "<selected_text>\nGood.\n</selected_text>");
    EXPECT_EQ(body["messages"][2]["content"], "<transcription>\nvery good\n</transcription>");
}

TEST_F(PolishCliTest, NoStreamPrintsTheWholeAnswer)
{
    // Without streaming the text sits in message.content of one JSON object, not in a series of
    // deltas.
    server.enqueue(test::ScriptedResponse::text(200, R"({"choices":[{"message":{"content":"Done."}}]})", "application/json"));

    auto r = sayo({"polish", "done", "--no-stream"});

    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Done.\n");
    EXPECT_EQ(sent_body()["stream"], false);
    // With no --selected the middle message is left out altogether, not sent empty.
    EXPECT_EQ(sent_body()["messages"].size(), 2u);
}

TEST_F(PolishCliTest, FailuresGoToStderrWithExitCodeOne)
{
    server.enqueue(test::ScriptedResponse::text(401, R"({"error":"No auth credentials found"})", "application/json"));
    auto refused = sayo({"polish", "hello"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_THAT(refused.err, HasSubstr(R"(API error 401: {"error":"No auth credentials found"})"));

    // In turn: no text, an app type that is not accepted, an option without its value, and a
    // second positional argument.
    for (auto args : std::vector<std::vector<std::string>> {
             {"polish"}, {"polish", "x", "--app-type", "Browser"}, {"polish", "x", "--translate"}, {"polish", "x", "y"}}) {
        auto r = sayo(args);
        EXPECT_EQ(r.exit_code, 1) << args.back();
        EXPECT_THAT(r.err, HasSubstr("usage: sayo polish TEXT")) << args.back();
    }
    // The one request is from "hello" above, so the four bad command lines were turned down before
    // anything was sent.
    EXPECT_EQ(server.requests().size(), 1u);
}

}
