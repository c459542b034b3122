/*
 * Runs the built program as a child process and checks its exit code, its output and what it sent
 * to local HTTP and WebSocket servers. The fixture gives each test its own data directory and
 * generates the audio file to transcribe. Command-line options or environment variables point the
 * child at the local servers, whose replies are set up before the child is started. Standard
 * output carries only the result, while progress and errors are looked for on standard error.
 */
#include "audio/wav.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tls.hpp"
#include "support/ws_server.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace sayo;
using test::ScriptedResponse;

namespace {

class SttCliTest : public ::testing::Test {
protected:
    // The fixture's two variables are set after the caller's, so they win over entries of the same
    // name. Calls within one test share a data directory, and anything one run stores there is
    // visible to the next.
    test::ProcessResult sayo(std::vector<std::string> args, std::map<std::string, std::string> env = {})
    {
        args.insert(args.begin(), SAYO_BINARY);
        env["SAYO_DATA_DIR"] = (m_dir / "data").string();
        env["SAYO_LOG"] = "";
        return test::run_process(args, env);
    }

    // One second of a quiet sawtooth as a 16 kHz mono 16-bit WAV file.
    std::string write_wav()
    {
        // 16000 samples of two bytes each make one second, 32000 bytes.
        std::vector<std::uint8_t> pcm(32000);
        // Only the low byte of each little-endian sample is written, so values climb 0, 2, 4 up to
        // 62 and start again. The high bytes stay zero, which keeps the sound quiet.
        for (std::size_t i = 0; i < pcm.size(); i += 2)
            pcm[i] = std::uint8_t(i % 64);
        auto const wav = audio::encode_wav(pcm, 16000);
        auto const path = (m_dir / "speech.wav").string();
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before a child process reads it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(wav.data()), std::streamsize(wav.size()));
        return path;
    }

    test::TempDir m_dir;
};

}

TEST_F(SttCliTest, TranscribeUploadsTheFileToAWhisperEndpointGivenOnTheCommandLine)
{
    test::HttpServer server;
    server.enqueue(ScriptedResponse::text(200, R"({"text":" Hello from the file. "})", "application/json"));
    // The base URL ends in a slash on purpose: the request target checked below must still have a
    // single slash between v1 and audio.
    auto r = sayo({"transcribe", write_wav(), "--provider", "custom-whisper", "--base-url", server.url("/v1/"), "--model", "m1",
        "--key", "k1", "--language", "en"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The spaces around the text in the reply are trimmed and one newline is added.
    EXPECT_EQ(r.out, "Hello from the file.\n");
    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    auto const& request = requests[0];
    EXPECT_EQ(request.target, "/v1/audio/transcriptions");
    EXPECT_EQ(request.header("Authorization"), "Bearer k1");
    // In a multipart body a blank line separates the part's header from its value, hence the two
    // CRLF pairs before en.
    EXPECT_NE(request.body.find("name=\"language\"\r\n\r\nen\r\n"), std::string::npos);
    EXPECT_NE(r.err.find("custom-whisper: sending 1.0s of audio for transcription"), std::string::npos) << r.err;
}

TEST_F(SttCliTest, TranscribeWithoutOptionsUsesTheConfiguredProviderAndKey)
{
    test::HttpServer server;
    // No key is given and the data directory is fresh, so the run must stop before sending. The
    // server is there to show that no request arrived.
    auto r = sayo({"transcribe", write_wav()}, {{"SAYO_CLOUD_BASE_URL", server.url("/v1")}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Auth error: custom-whisper API key is empty"), std::string::npos) << r.err;
    EXPECT_EQ(server.requests().size(), 0u);

    auto bad = sayo({"transcribe", (m_dir / "missing.wav").string()});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("cannot open"), std::string::npos) << bad.err;
}

TEST_F(SttCliTest, TranscribeStreamsToDeepgramInRealTime)
{
    auto const tls = test::make_test_tls(m_dir.path());
    test::WsServer server(tls, [](test::WsSession& s) {
        // Waits for the first frame, so the first transcript is sent only once the client has
        // started sending.
        s.receive();
        s.send_text(R"({"is_final":true,"channel":{"alternatives":[{"transcript":"streamed words","confidence":0.9}]}})");
        // The last words come after the closing message, as the service settles the rest.
        while (auto frame = s.receive()) {
            if (frame->kind == test::WsFrame::Kind::Text && frame->data == R"({"type":"CloseStream"})") {
                s.send_text(R"({"is_final":true,"channel":{"alternatives":[{"transcript":"and the last ones","confidence":0.9}]}})");
                s.close();
                return;
            }
            if (frame->kind == test::WsFrame::Kind::Close)
                return;
        }
    });
    auto r = sayo({"transcribe", write_wav(), "--provider", "deepgram", "--key", "dg"},
        {{"SAYO_DEEPGRAM_WS_ORIGIN", server.origin()}, {"SSL_CERT_FILE", tls.ca_cert.string()}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Two final results arrive in separate messages and are joined with one space. The second
    // comes only after CloseStream, so a client that stopped reading at that point would lose it.
    EXPECT_EQ(r.out, "streamed words and the last ones\n");
    auto const frames = server.frames();
    ASSERT_FALSE(frames.empty());
    // 32000 / 640 = 50 chunks of 20 ms each. Sending the WAV header along with the samples would
    // need a 51st frame.
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](auto const& f) { return f.kind == test::WsFrame::Kind::Binary; }), 50)
        << "one second in 640-byte chunks";
}

TEST_F(SttCliTest, ConnectionCommandsAnswerThroughInvoke)
{
    test::HttpServer server;
    // A 400 that complains about the missing file still counts as a working connection, and the
    // command prints true.
    server.enqueue(ScriptedResponse::text(400, R"({"error":{"code":"missing_file","message":"no file"}})", "application/json"));
    std::map<std::string, std::string> env {{"SAYO_CLOUD_BASE_URL", server.url("/v1")}};
    auto const args = nlohmann::json {{"apiKey", "key"}, {"provider", "custom-whisper"}, {"customBaseUrl", server.url("/v1")},
        {"customModel", "gigaam-v3"}}.dump();
    auto ok = sayo({"invoke", "test_stt_connection", args}, env);
    ASSERT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(ok.out, "true\n");

    auto none = sayo({"invoke", "bench_stt_connection", R"({"apiKey":"","provider":""})"}, env);
    EXPECT_EQ(none.exit_code, 1);
    // Log lines (a secret store that cannot be reached, say) may stand before the error itself.
    EXPECT_TRUE(none.err == "No provider specified\n" || none.err.ends_with("\nNo provider specified\n")) << none.err;

    // A number where a string is expected must fail with an error that names the offending key.
    auto mistyped = sayo({"invoke", "test_stt_connection", R"({"apiKey":1,"provider":"deepgram"})"}, env);
    EXPECT_EQ(mistyped.exit_code, 1);
    EXPECT_NE(mistyped.err.find("apiKey"), std::string::npos) << mistyped.err;
}
