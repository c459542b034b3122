/*
 * Runs the two connection probes, one answering yes or no and one measuring time, against a local
 * HTTP server. The fixture's environment variables direct the providers to that server, and a
 * coroutine runner turns each asynchronous probe into a plain result. The tests follow a probe
 * from its arguments to its verdict: how an answer's status and body are judged, what the requests
 * look like on the wire, and which arguments are turned down before anything is sent. A server
 * that has gone away supplies the transport failure.
 */
#include "audio/wav.hpp"
#include "net/coro.hpp"
#include "stt/connection_probe.hpp"
#include "stt_test_support.hpp"
#include "support/http_server.hpp"

#include <gtest/gtest.h>

using namespace sayo;
using namespace std::chrono_literals;
using test::ScriptedResponse;

namespace {

// The server is declared before the environment entries because their initialisers ask it for its
// address; being destroyed in reverse order, they also go before it does.
class ProbeTest : public ::testing::Test {
protected:
    // Has three outcomes: true for an accepted key, false for a refused one, and an error text
    // when the probe could not be carried out. The runner's own empty result, a coroutine that did
    // not finish, is folded into the error "deadline".
    std::expected<bool, std::string> test_connection(stt::ProbeArgs args)
    {
        auto r = m_runner.run(stt::test_stt_connection(net::HttpClient {}, std::move(args)));
        return r ? *r : std::unexpected(std::string("deadline"));
    }
    // Unlike test_connection it has no "refused" value: an HTTP refusal comes back as an error
    // such as "HTTP 401".
    std::expected<std::uint64_t, std::string> bench(stt::ProbeArgs args)
    {
        auto r = m_runner.run(stt::bench_stt_connection(net::HttpClient {}, std::move(args)));
        return r ? *r : std::unexpected(std::string("deadline"));
    }

    test::HttpServer m_server;
    test::CoroRunner m_runner;
    // This one includes a path, the others are bare origins. A "custom-whisper" probe whose base
    // URL matches it is treated as the cloud service, while any other base URL gets the ordinary
    // Whisper probe.
    test::ScopedEnv m_cloud {"SAYO_CLOUD_BASE_URL", m_server.url("/cloud/v1")};
    test::ScopedEnv m_deepgram {"SAYO_DEEPGRAM_API_ORIGIN", m_server.origin()};
    test::ScopedEnv m_assemblyai {"SAYO_ASSEMBLYAI_API_ORIGIN", m_server.origin()};
    test::ScopedEnv m_siliconflow {"SAYO_SILICONFLOW_ORIGIN", m_server.origin()};
    test::ScopedEnv m_zhipu {"SAYO_ZHIPU_ORIGIN", m_server.origin()};
};

}

TEST_F(ProbeTest, AnswersAreReadPerProbe)
{
    // To the cloud probe this answer is a success: it sends no file on purpose, so a complaint
    // about the missing file means that the key was accepted first.
    auto const missing_file = R"({"error":{"code":"missing_file","message":"file is required"}})";
    struct Case {
        std::string what;
        stt::ProbeArgs args;
        ScriptedResponse answer;
        bool accepted;
        std::uint16_t status;
    };
    // The near misses draw the line. The same missing_file answer is refused for siliconflow,
    // whose probe does send a file; a different code is refused for the cloud, and so is the bare
    // word missing_file outside JSON. The first case has a trailing slash on the base URL and must
    // still count as the cloud.
    std::vector<Case> const cases {
        {"cloud: missing file means the key passed", {"k", "custom-whisper", m_server.url("/cloud/v1/"), "gigaam-v3"},
            ScriptedResponse::text(400, missing_file, "application/json"), true, 400},
        {"cloud: 2xx", {"k", "custom-whisper", m_server.url("/cloud/v1"), "gigaam-v3"}, ScriptedResponse::text(200, "{}"), true, 200},
        {"cloud: refused key", {"k", "custom-whisper", m_server.url("/cloud/v1"), "gigaam-v3"},
            ScriptedResponse::text(401, R"({"error":{"code":"invalid_key"}})"), false, 401},
        {"cloud: another 400", {"k", "custom-whisper", m_server.url("/cloud/v1"), "gigaam-v3"},
            ScriptedResponse::text(400, R"({"error":{"code":"bad_model"}})"), false, 400},
        {"cloud: 400 that is not JSON", {"k", "custom-whisper", m_server.url("/cloud/v1"), "gigaam-v3"},
            ScriptedResponse::text(400, "missing_file"), false, 400},
        {"deepgram: accepted", {"k", "deepgram", std::nullopt, std::nullopt}, ScriptedResponse::text(200, R"({"projects":[]})"), true, 200},
        {"deepgram: refused", {"k", "deepgram", std::nullopt, std::nullopt}, ScriptedResponse::text(401, "{}"), false, 401},
        {"assemblyai: forbidden", {"k", "assemblyai", std::nullopt, std::nullopt}, ScriptedResponse::text(403, "{}"), false, 403},
        {"other whisper: missing file is no success there", {"k", "siliconflow", std::nullopt, std::nullopt},
            ScriptedResponse::text(400, missing_file), false, 400},
        {"other whisper: 2xx", {"k", "glm-asr", std::nullopt, std::nullopt}, ScriptedResponse::text(200, R"({"text":""})"), true, 200},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Queued twice because each case sends two requests, one from test_connection and one from
        // bench.
        m_server.enqueue(c.answer);
        m_server.enqueue(c.answer);
        EXPECT_EQ(test_connection(c.args), (std::expected<bool, std::string>(c.accepted)));
        auto millis = bench(c.args);
        // The measured time differs from run to run, so only its presence is checked; a refusal
        // must name the exact status.
        if (c.accepted) {
            EXPECT_TRUE(millis.has_value()) << millis.error();
        } else {
            EXPECT_EQ(millis, std::unexpected("HTTP " + std::to_string(c.status)));
        }
    }
}

// Sends five probes first and then checks what the server recorded, so the indexes below follow
// the order of these calls.
TEST_F(ProbeTest, RequestsCarryTheirPathsHeadersAndForms)
{
    m_server.set_handler([](test::RecordedRequest const&) { return ScriptedResponse::text(200, "{}"); });
    EXPECT_EQ(test_connection({"dg key", "deepgram", std::nullopt, std::nullopt}), true);
    EXPECT_EQ(test_connection({"aai", "assemblyai", std::nullopt, std::nullopt}), true);
    // The blanks around the model name must be gone in the form, where the check below expects
    // "model=gigaam-v3".
    EXPECT_EQ(test_connection({"cloud", "custom-whisper", m_server.url("/cloud/v1"), " gigaam-v3 "}), true);
    EXPECT_EQ(test_connection({"   ", "glm-asr", std::nullopt, std::nullopt}), true);
    EXPECT_EQ(test_connection({"sk", "custom-whisper", m_server.url("/other"), "whisper-large"}), true);

    auto const requests = m_server.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v1/projects");
    // Deepgram expects the word Token before the key, AssemblyAI the bare key, and the Whisper
    // services Bearer.
    EXPECT_EQ(requests[0].header("Authorization"), "Token dg key");
    EXPECT_EQ(requests[1].target, "/v2/transcript?limit=1");
    EXPECT_EQ(requests[1].header("Authorization"), "aai");

    // Turns each form part into "name=value", with "@" and the file name for an upload and "…" for
    // data of 40 bytes or more. Comparing whole lists then checks order, values and the absence of
    // extra fields in one go.
    auto names = [](test::RecordedRequest const& r) {
        std::vector<std::string> out;
        for (auto const& part : test::parse_form(r.header("Content-Type").value_or(""), r.body))
            out.push_back(part.name + "=" + (part.filename ? "@" + *part.filename : part.data.size() < 40 ? part.data : "…"));
        return out;
    };
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].target, "/cloud/v1/audio/transcriptions");
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer cloud");
    EXPECT_EQ(names(requests[2]), (std::vector<std::string> {"model=gigaam-v3"})) << "the cloud probe sends no file";

    EXPECT_EQ(requests[3].target, "/api/paas/v4/audio/transcriptions");
    EXPECT_FALSE(requests[3].header("Authorization").has_value()) << "a blank key is not sent";
    EXPECT_EQ(names(requests[3]), (std::vector<std::string> {"model=glm-asr-2512", "file=@test.wav", "stream=false"}));
    auto const parts = test::parse_form(requests[3].header("Content-Type").value_or(""), requests[3].body);
    // Taken as 16-bit mono, 3200 bytes are 1600 samples, a tenth of a second at 16000 Hz. The
    // uploaded file must equal the encoded silence byte for byte.
    std::vector<std::uint8_t> const silence(3200, 0);
    auto const wav = audio::encode_wav(silence, 16000);
    EXPECT_EQ(parts.at(1).data, std::string(wav.begin(), wav.end()));
    EXPECT_EQ(parts.at(1).content_type, std::optional<std::string>("audio/wav"));

    // The same provider as in the third request, but with a base URL that is not the cloud's: now
    // the file goes along. The "stream" field of glm-asr is not sent.
    EXPECT_EQ(requests[4].target, "/other/audio/transcriptions");
    EXPECT_EQ(requests[4].header("Authorization"), "Bearer sk");
    EXPECT_EQ(names(requests[4]), (std::vector<std::string> {"model=whisper-large", "file=@test.wav"}));
}

TEST_F(ProbeTest, ArgumentProblemsAndTransportFailures)
{
    // An empty key or provider is a plain "no" for the connection test but an explained error for
    // the benchmark. When both are empty, the message about the provider wins.
    EXPECT_EQ(test_connection({"", "deepgram", std::nullopt, std::nullopt}), false);
    EXPECT_EQ(test_connection({"key", "", std::nullopt, std::nullopt}), false);
    EXPECT_EQ(bench({"", "deepgram", std::nullopt, std::nullopt}), std::unexpected(std::string("API key is empty")));
    EXPECT_EQ(bench({"", "", std::nullopt, std::nullopt}), std::unexpected(std::string("No provider specified")));
    EXPECT_EQ(test_connection({"k", "custom-whisper", m_server.url("/v1"), std::nullopt}),
        std::unexpected(std::string("Model is required for Local / Custom Whisper")));
    EXPECT_EQ(bench({"k", "custom-whisper", m_server.url("/v1"), std::nullopt}),
        std::unexpected(std::string("Model is required for Local / Custom Whisper")));
    EXPECT_EQ(test_connection({"k", "custom-whisper", "ftp://x/v1", "m"}),
        std::unexpected(std::string("Base URL must start with http:// or https://")));
    // Provider ids are compared with their case, so "Deepgram" is unknown although "deepgram"
    // works.
    EXPECT_EQ(test_connection({"k", "Deepgram", std::nullopt, std::nullopt}), std::unexpected(std::string("Unknown STT provider: Deepgram")));
    EXPECT_EQ(bench({"k", "custom-whisper", std::nullopt, "m"}), std::unexpected(std::string("Base URL is required for Local / Custom Whisper")));
    // None of the calls above may have reached the network; bad arguments are settled beforehand.
    EXPECT_EQ(m_server.requests().size(), 0u);

    // This server is started only to get a working address and then destroyed, so the probes meet
    // a port with no listener.
    auto gone = std::make_unique<test::HttpServer>();
    test::ScopedEnv unreachable("SAYO_DEEPGRAM_API_ORIGIN", gone->origin());
    gone.reset();
    auto failed = test_connection({"k", "deepgram", std::nullopt, std::nullopt});
    ASSERT_FALSE(failed.has_value());
    // Leaving out the first letter accepts both "Connect" and "connect" in the message.
    EXPECT_NE(failed.error().find("onnect"), std::string::npos) << failed.error();
    auto failed_bench = bench({"k", "deepgram", std::nullopt, std::nullopt});
    // Both probes must describe the same transport failure in the same words.
    EXPECT_EQ(failed_bench, std::unexpected(failed.error()));
}
