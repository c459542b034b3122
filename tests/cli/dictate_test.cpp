// `sayo dictate` run as a user or a script would: a WAV file in place of the microphone, a local
// Whisper-compatible server in place of the cloud.
#include "support/tone_wav.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

using namespace sayo;
using Json = nlohmann::ordered_json;

namespace {

// The JSON event lines of stderr, in order (log lines are skipped).
std::vector<Json> event_lines(std::string const& err)
{
    // Relies on "event" being the first key of the line. A line that starts that way but is not
    // complete JSON makes parse throw, which fails the test.
    std::vector<Json> out;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("{\"event\""))
            out.push_back(Json::parse(line));
    }
    return out;
}

class DictateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::write_tone_wav(m_dir / "speech.wav", 600);
        // The key is stored by a process of its own; later calls find it because they share the
        // same data directory.
        auto setup = sayo({"invoke", "update_config", R"({"config":{"stt_custom_api_key":"cloud-key"}})"});
        ASSERT_EQ(setup.exit_code, 0) << setup.err;
    }

    // Each call is a new process. The cloud address in the environment leads to the local server,
    // so a test has to queue an answer before a dictation that sends audio.
    test::ProcessResult sayo(std::vector<std::string> args)
    {
        args.insert(args.begin(), SAYO_BINARY);
        // No session bus: the key stays in the test's own settings file.
        return test::run_process(args, {{"SAYO_DATA_DIR", (m_dir / "data").string()}, {"SAYO_CLOUD_BASE_URL", m_speech.url("/v1")},
                                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}, {"SAYO_LOG", ""}});
    }

    test::TempDir m_dir;
    test::HttpServer m_speech;
};

}

TEST_F(DictateTest, DeliversTheTranscriptToStdoutAndEveryEventToStderr)
{
    // The blanks around the text are deliberate: output and history must both hold it trimmed.
    m_speech.enqueue(test::ScriptedResponse::text(200, R"({"text":" Привет, world "})", "application/json"));
    auto r = sayo({"dictate", "--audio", (m_dir / "speech.wav").string(), "--output", "stdout"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Привет, world\n");

    std::vector<std::string> names;
    // Volume events are dropped, since their number is not what is checked. A state event gets its
    // payload added to the name, so "pipeline:state" with "recording" is listed as
    // "state:recording" and the order of states can be compared.
    for (auto const& e : event_lines(r.err))
        if (e["event"] != "audio:volume")
            names.push_back(e["event"] == "pipeline:state" ? "state:" + e["payload"].get<std::string>() : e["event"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string> {"state:recording", "state:transcribing", "stt:final", "state:outputting", "pipeline:target_app",
                         "pipeline:timing", "state:idle"}));

    ASSERT_EQ(m_speech.requests().size(), 1u);
    // 600 ms at 16 samples per ms and 2 bytes per sample is 19200 bytes. The body must be larger,
    // because the request wraps the samples in more data.
    EXPECT_GT(m_speech.requests()[0].body.size(), 600u * 32) << "0.6 s of 16 kHz 16-bit audio went up";

    auto history = Json::parse(sayo({"invoke", "get_history", R"({"limit":10,"offset":0})"}).out);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["raw_text"], "Привет, world");
    // A lower bound, 100 ms below the length of the tone, rather than an exact match.
    EXPECT_TRUE(history[0]["duration_ms"].get<int>() >= 500);
}

TEST_F(DictateTest, AFailedDictationExitsWithOneAndSaysWhy)
{
    m_speech.enqueue(test::ScriptedResponse::text(401, "bad key"));
    auto r = sayo({"dictate", "--audio", (m_dir / "speech.wav").string(), "--output", "stdout"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    auto events = event_lines(r.err);
    auto error = std::find_if(events.begin(), events.end(), [](Json const& e) { return e["event"] == "pipeline:error"; });
    // Must be fatal: the next line dereferences the iterator, which is not allowed at the end.
    ASSERT_NE(error, events.end()) << r.err;
    EXPECT_EQ((*error)["payload"]["code"], "stt_invalid_key");

    // No answer is queued for this run, because a missing file has to fail before anything is
    // sent. The message must name the file.
    auto bad_file = sayo({"dictate", "--audio", (m_dir / "missing.wav").string(), "--output", "stdout"});
    EXPECT_EQ(bad_file.exit_code, 1);
    EXPECT_NE(bad_file.err.find("missing.wav"), std::string::npos);
}
