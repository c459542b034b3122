// Kept recordings as a user or a script meets them: `sayo dictate` against a failing local
// service, a kill right after the failure, then `sayo retry` once the service is back.
#include "audio/wav.hpp"
#include "support/background_process.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tone_wav.hpp"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/wait.h>
#include <thread>

using namespace sayo;
using namespace std::chrono_literals;
using test::ScriptedResponse;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// The body is built by the JSON library, so quotes or backslashes in the text are escaped
// properly.
ScriptedResponse transcript(std::string text)
{
    return ScriptedResponse::text(200, Json {{"text", text}}.dump(), "application/json");
}

// The newline at the end does not produce an extra empty entry: "a\nb\n" gives two lines and an
// empty text gives none, so the size can be used as a count of records.
std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

class KeptRecordingsCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::write_tone_wav(m_dir / "speech.wav", 600);
        // The reference for the kept WAV, read with the same function that later reads the kept
        // file, so samples are compared with samples and header bytes play no part.
        m_samples = *audio::read_pipeline_wav(m_dir / "speech.wav");
        auto setup = sayo({"invoke", "update_config", R"({"config":{"stt_custom_api_key":"cloud-key"}})"});
        ASSERT_EQ(setup.exit_code, 0) << setup.err;
    }

    // Used for both the waited-for and the background runs, so the two kinds of process see the
    // same settings, recordings and server.
    std::map<std::string, std::string> env() const
    {
        // No session bus: the key stays in the test's own settings file.
        return {{"SAYO_DATA_DIR", data().string()}, {"SAYO_CLOUD_BASE_URL", m_speech.url("/v1")}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
            {"SAYO_LOG", ""}};
    }

    test::ProcessResult sayo(std::vector<std::string> args)
    {
        args.insert(args.begin(), SAYO_BINARY);
        return test::run_process(args, env());
    }

    // A failed dictation: one kept recording; its id.
    std::string fail_once(ScriptedResponse answer)
    {
        // Queues a single answer, which suits a reply that ends the dictation at once, such as
        // 401. A 503 is tried again and would need one answer for each try.
        m_speech.enqueue(std::move(answer));
        auto r = sayo({"dictate", "--audio", (m_dir / "speech.wav").string(), "--output", "stdout"});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        for (auto const& line : lines_of(r.err))
            if (line.starts_with("{\"event\":\"pipeline:recording_kept\""))
                return Json::parse(line)["payload"]["id"].get<std::string>();
        // Does not stop the test: the caller continues with an empty id, and its later checks fail
        // as well.
        ADD_FAILURE() << "no recording was kept:\n" << r.err;
        return {};
    }

    fs::path data() const { return m_dir / "data"; }

    test::TempDir m_dir;
    test::HttpServer m_speech;
    std::vector<std::uint8_t> m_samples;
};

}

TEST_F(KeptRecordingsCliTest, AKillRightAfterTheFailureLosesNothing)
{
    struct Case {
        char const* what;
        // One answer for each request the dictation will make: a refused key ends it after the
        // first, while a 503 is tried three times before it gives up.
        std::vector<ScriptedResponse> answers;
    } const cases[] = {
        {"a refused key", {ScriptedResponse::text(401, "bad key")}},
        {"503 on every try", {ScriptedResponse::text(503, "busy"), ScriptedResponse::text(503, "busy"), ScriptedResponse::text(503, "busy")}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto const& a : c.answers)
            m_speech.enqueue(a);
        // Events go to stderr: the shell puts them where the test reads, and exec keeps the pid.
        test::BackgroundProcess dictation({"/bin/sh", "-c", std::string("exec '") + SAYO_BINARY + "' dictate --audio '" + (m_dir / "speech.wav").string()
                                                                + "' --output stdout 2>&1"},
            env());
        bool killed = false;
        // An empty line ends the loop as well, so a run that never reports an error reaches the
        // ASSERT below instead of waiting here forever.
        for (auto line = dictation.read_line(30s); !line.empty(); line = dictation.read_line(30s)) {
            if (line.starts_with("{\"event\":\"pipeline:error\"")) {
                ::kill(dictation.pid(), SIGKILL); // the moment the user is told
                killed = true;
                break;
            }
        }
        ASSERT_TRUE(killed) << "no error event came";
        // The directory is read only once the process is gone, so the files can no longer change
        // while they are checked.
        while (dictation.running())
            std::this_thread::sleep_for(10ms);

        ASSERT_TRUE(fs::is_directory(data() / "recordings")) << "nothing was kept before the error was told";
        std::vector<fs::path> files;
        for (auto const& entry : fs::directory_iterator(data() / "recordings"))
            files.push_back(entry.path());
        // A leftover temporary file would make this three, and a recording without its record
        // would make it one.
        ASSERT_EQ(files.size(), 2u) << "a WAV and its record, nothing half written";
        // Directory order is unspecified. The two files share a stem, so sorting puts ".json"
        // before ".wav" and the indexes below are fixed.
        std::ranges::sort(files);
        EXPECT_EQ(files[0].extension(), ".json");
        EXPECT_EQ(files[1].extension(), ".wav");
        EXPECT_EQ(*audio::read_pipeline_wav(files[1]), m_samples) << "the whole recording";
        std::ifstream record(files[0]);
        auto json = Json::parse(record);
        EXPECT_EQ(json["id"], files[0].stem().string());
        EXPECT_EQ(json["duration_ms"], 600);

        // Without arguments, retry lists what is kept, one line each, starting with the id and a
        // tab. A new process must find the recording of the killed one.
        auto listed = sayo({"retry"});
        EXPECT_EQ(listed.exit_code, 0) << listed.err;
        EXPECT_TRUE(listed.out.starts_with(files[0].stem().string() + "\t")) << listed.out;

        // Both cases use the same data directory, so the next one would otherwise count these
        // files too.
        fs::remove_all(data() / "recordings");
    }
}

TEST_F(KeptRecordingsCliTest, RetryTranscribesAgainWritesTheHistoryAndRemovesTheRecording)
{
    auto const id = fail_once(ScriptedResponse::text(401, "bad key"));
    auto listed = sayo({"retry"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    auto fields = lines_of(listed.out);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_TRUE(fields[0].starts_with(id + "\t")) << fields[0];
    // The line ends with the length in seconds, 600 ms shown as 0.6, and the error that stopped
    // the dictation.
    EXPECT_TRUE(fields[0].ends_with("\t0.6\tAPI error 401: bad key")) << fields[0];

    m_speech.enqueue(transcript(" Привет again "));
    auto r = sayo({"retry", id});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Привет again\n");
    auto history = Json::parse(sayo({"invoke", "get_history", R"({"limit":10,"offset":0})"}).out);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["raw_text"], "Привет again");
    // The length of the original recording, carried over to the history by the retry.
    EXPECT_EQ(history[0]["duration_ms"], 600);
    EXPECT_EQ(sayo({"retry"}).out, "") << "the recording is gone";
    EXPECT_EQ(sayo({"invoke", "get_kept_recordings"}).out, "[]\n");

    // The second retry of the same id fails without needing an answer from the server. All of
    // stderr is compared, so nothing else may be printed there.
    auto gone = sayo({"retry", id});
    EXPECT_EQ(gone.exit_code, 1);
    EXPECT_EQ(gone.err, id + ": No kept recording " + id + "\n");
}

TEST_F(KeptRecordingsCliTest, RetryAllGoesOldestFirstAndAFailureKeepsItsRecordingAndTheExitCode)
{
    // The order of these two calls defines which recording is older, and the checks below depend
    // on it.
    auto const first = fail_once(ScriptedResponse::text(401, "bad key"));
    auto const second = fail_once(ScriptedResponse::text(401, "bad key"));
    // The server hands out answers in the order they were queued, which is what proves the order
    // of the retries: were the newer recording sent first, it would get "first words" and the
    // older one the 403.
    m_speech.enqueue(transcript("first words"));
    m_speech.enqueue(ScriptedResponse::text(403, "still refused"));
    auto r = sayo({"retry", "--all"});
    EXPECT_EQ(r.exit_code, 1);
    // With --all, a success is a JSON line with its id, unlike the plain text printed for a single
    // id. The failure goes to stderr and does not undo the first success.
    EXPECT_EQ(r.out, (Json {{"id", first}, {"text", "first words"}}.dump() + "\n"));
    EXPECT_NE(r.err.find(second + ": Transcription failed: API error 403: still refused\n"), std::string::npos) << r.err;
    auto kept = Json::parse(sayo({"invoke", "get_kept_recordings"}).out);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["id"], second);

    // One answer is enough, since the recording that succeeded has been removed and will not be
    // sent again.
    m_speech.enqueue(transcript("second words"));
    auto again = sayo({"retry", "--all"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, (Json {{"id", second}, {"text", "second words"}}.dump() + "\n"));
    EXPECT_EQ(sayo({"retry", "--all"}).exit_code, 0) << "nothing left to retry is no failure";
}

TEST_F(KeptRecordingsCliTest, BadArgumentsAreRefusedBeforeAnythingIsRead)
{
    struct Case {
        std::vector<std::string> args;
        char const* error;
    } const cases[] = {
        {{"retry", "../settings.json"}, "sayo retry: not a kept recording id: ../settings.json"},
        {{"retry", "20240101-000000-000-abcdef", "--all"}, "sayo retry: give an ID or --all, not both"},
        {{"retry", "a", "b"}, "sayo retry: unexpected argument: b"},
        {{"retry", "--every"}, "sayo retry: unexpected argument: --every"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto r = sayo(c.args);
        EXPECT_EQ(r.exit_code, 1);
        // Only the start is compared, so further text may follow the message.
        EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // None of the refused command lines may have led to a request, not even the one that combines
    // a well-formed id with --all.
    EXPECT_TRUE(m_speech.requests().empty());
}
