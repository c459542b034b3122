// Whole dictations with the user's own services switched on: `sayo dictate` reading a WAV file,
// local servers in place of every provider, the vendor's cloud watched to stay untouched.
#include "audio/wav.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tls.hpp"
#include "support/tone_wav.hpp"
#include "support/ws_server.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

using namespace sayo;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test::WsFrame;
using test::WsSession;

namespace {

// The JSON event lines of stderr, in order (log lines are skipped).
std::vector<Json> event_lines(std::string const& err)
{
    // A line counts as an event only if it begins exactly with `{"event"`. One that begins that
    // way but is not valid JSON makes `Json::parse` throw, which fails the test instead of hiding
    // a broken event. Positions in the result follow the order of the lines on stderr, and the
    // streaming test compares those positions.
    std::vector<Json> out;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("{\"event\""))
            out.push_back(Json::parse(line));
    return out;
}

// Index of the first event named `name` (with `payload` when given), or npos.
std::size_t find_event(std::vector<Json> const& events, std::string_view name, std::optional<Json> payload = std::nullopt)
{
    // A payload is compared as a whole JSON value, so `Json("transcribing")` matches only an event
    // whose payload is exactly that string. The "not found" value is larger than every real index,
    // so callers must rule it out before they compare two positions.
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i]["event"] == name && (!payload || events[i]["payload"] == *payload))
            return i;
    return std::string::npos;
}

// Joins the binary frames in the order given and leaves out text and close frames. Frame borders
// are lost on purpose of the comparison: it is about the byte stream, not about how the client cut
// it.
std::string binary_bytes(std::vector<WsFrame> const& frames)
{
    std::string out;
    for (auto const& f : frames)
        if (f.kind == WsFrame::Kind::Binary)
            out += f.data;
    return out;
}

// Each `sayo()` call starts a new process, so what one call leaves for the next passes through the
// data directory under `m_dir`, not through memory. The tests set up the record first, queue the
// server answers, run a dictation, and then look at stdout, the stderr events and the requests the
// servers recorded.
class OwnServicesDictateTest : public ::testing::Test {
protected:
    // The certificates are made before the first `sayo()` call because every child gets
    // `m_tls.ca_cert` in its environment. The switch is turned on before a test can call
    // `configure`, which requires the stored values to come back unchanged; with the switch off
    // some of them are pinned.
    void SetUp() override
    {
        test::write_tone_wav(wav(), 1500);
        m_tls = test::make_test_tls(m_dir.path());
        auto on = sayo({"invoke", "set_own_services", R"({"enabled":true})"});
        ASSERT_EQ(on.exit_code, 0) << on.err;
    }

    std::filesystem::path wav() const { return m_dir / "speech.wav"; }

    // The reference for what a server should receive: the same WAV read back and taken as raw
    // bytes, without the file header. A failed read is reported as a test failure and gives an
    // empty string, so `samples` is never dereferenced without a value.
    std::string recorded_samples() const
    {
        auto samples = audio::read_pipeline_wav(wav());
        EXPECT_TRUE(samples) << samples.error();
        return samples ? std::string(samples->begin(), samples->end()) : std::string();
    }

    // Reads the whole record, replaces only the given keys and sends the whole record back.
    // Sending just the changes would not do, because `update_config` fills missing keys with
    // defaults and would undo earlier calls.
    void configure(Json changes)
    {
        auto config = Json::parse(sayo({"invoke", "get_config"}).out);
        for (auto const& [key, value] : changes.items())
            config[key] = value;
        // The second read runs in a new process, so it shows what was stored and not what the
        // updating process had in memory. An `ASSERT` in this helper ends only the helper, not the
        // calling test.
        auto r = sayo({"invoke", "update_config", Json {{"config", config}}.dump()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        auto stored = Json::parse(sayo({"invoke", "get_config"}).out);
        for (auto const& [key, value] : changes.items())
            ASSERT_EQ(stored[key], value) << key << " is kept while the switch is on";
    }

    // Runs the built binary with `args` and returns its exit code, stdout and stderr. The path of
    // the binary goes in front because `run_process` takes the program as the first element.
    test::ProcessResult sayo(std::vector<std::string> args)
    {
        args.insert(args.begin(), SAYO_BINARY);
        // Ties the child to this test: its own data directory, `m_vendor` in place of the vendor's
        // cloud, the test authority for TLS, and a session bus address that leads nowhere, so the
        // desktop of the machine running the tests is not involved.
        std::map<std::string, std::string> env {{"SAYO_DATA_DIR", (m_dir / "data").string()}, {"SAYO_CLOUD_BASE_URL", m_vendor.url("/v1")},
            {"SSL_CERT_FILE", m_tls.ca_cert.string()}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}, {"SAYO_LOG", ""}};
        // `map::insert` leaves existing keys alone, so `m_env` can add variables but cannot
        // replace one of those set above.
        env.insert(m_env.begin(), m_env.end());
        return test::run_process(args, env);
    }

    // Stores the key with one process and reads it back with another. The key has its own command
    // because the config record does not hold it: `stt_custom_api_key` there is the vendor's key.
    void set_own_server_key(std::string const& key)
    {
        auto r = sayo({"invoke", "set_own_server_key", Json {{"key", key}}.dump()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_EQ(Json::parse(sayo({"invoke", "get_own_server_key"}).out), key);
    }

    // With `--output stdout` the delivered text is all the tests expect on stdout, while the event
    // lines go to stderr for `event_lines`.
    test::ProcessResult dictate() { return sayo({"dictate", "--audio", wav().string(), "--output", "stdout"}); }

    // Declared first and therefore destroyed last, after the TLS material made inside it and the
    // vendor server.
    test::TempDir m_dir;
    test::TestTls m_tls;
    test::HttpServer m_vendor; // must never be asked
    // Extra variables for later `sayo()` calls; the streaming test points it at a new server for
    // each provider.
    std::map<std::string, std::string> m_env;
};

}

// Follows one text through both services: the speech server's transcript must show up in the chat
// request, the chat answer must be printed, and the history must still hold the transcript from
// before polishing.
TEST_F(OwnServicesDictateTest, WhisperCompatibleServerThenPolishingWithTranslation)
{
    test::HttpServer speech;
    test::HttpServer chat;
    speech.enqueue(test::ScriptedResponse::text(200, R"({"text":"good morning everyone"})", "application/json"));
    // The answer comes as a server-sent event stream split over two chunks and two deltas. The
    // client has to join "Guten Morgen " and "zusammen." into one text and stop at `[DONE]`, which
    // shares a chunk with the last delta.
    chat.enqueue(test::ScriptedResponse(200)
                     .header("Content-Type", "text/event-stream")
                     .framing(test::Framing::Chunked)
                     .chunk("data: {\"choices\":[{\"delta\":{\"content\":\"Guten Morgen \"}}]}\n\n")
                     .chunk("data: {\"choices\":[{\"delta\":{\"content\":\"zusammen.\"}}]}\n\ndata: [DONE]\n\n", 20ms));
    set_own_server_key("own-key");
    // Both base URLs end in `/v1`, and the client adds the rest: the requests are expected at
    // `/v1/audio/transcriptions` and `/v1/chat/completions`. The three keys in play are different
    // strings, so a mix-up would show in the Authorization headers.
    configure({{"stt_provider", "custom-whisper"}, {"stt_custom_preset", "custom"}, {"stt_custom_base_url", speech.url("/v1")},
        {"stt_custom_model", "whisper-large-v3"}, {"polish_enabled", true}, {"translate_enabled", true},
        {"target_lang", "de"}, {"llm_provider", "openai"}, {"llm_base_url", chat.url("/v1")}, {"llm_model", "gpt-4o-mini"},
        {"llm_api_key", "chat-key"}});

    auto r = dictate();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Guten Morgen zusammen.\n") << "the chat server's answer is what gets delivered";

    ASSERT_EQ(speech.requests().size(), 1u);
    // `uploads` is a local copy, so the reference to its first element stays valid for the rest of
    // the test.
    auto const uploads = speech.requests();
    auto const& upload = uploads[0];
    EXPECT_EQ(upload.target, "/v1/audio/transcriptions");
    EXPECT_EQ(upload.header("Authorization"), "Bearer own-key");
    // Model and audio are searched for anywhere in the body, so the test does not depend on how
    // the upload is laid out. The audio must still appear as one unbroken run of bytes.
    EXPECT_NE(upload.body.find("whisper-large-v3"), std::string::npos);
    EXPECT_NE(upload.body.find(recorded_samples()), std::string::npos) << "the whole recording went up";

    ASSERT_EQ(chat.requests().size(), 1u);
    EXPECT_EQ(chat.requests()[0].target, "/v1/chat/completions");
    EXPECT_EQ(chat.requests()[0].header("Authorization"), "Bearer chat-key");
    auto body = Json::parse(chat.requests()[0].body);
    EXPECT_EQ(body["model"], "gpt-4o-mini");
    // The target language travels in the first message, where the code `de` has been turned into
    // its full name; the transcript travels in the last one.
    EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("German (Deutsch)"), std::string::npos) << body.dump();
    EXPECT_NE(body["messages"].back()["content"].get<std::string>().find("good morning everyone"), std::string::npos);
    EXPECT_EQ(m_vendor.requests().size(), 0u);

    // One dictation makes one history entry. Its `raw_text` is the speech server's English text,
    // not the German text that was delivered.
    auto history = Json::parse(sayo({"invoke", "get_history", R"({"limit":10,"offset":0})"}).out);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["raw_text"], "good morning everyone");
}

TEST_F(OwnServicesDictateTest, StreamingProvidersGetEveryByteInOrderAndPartialsArriveWhileRecording)
{
    // One row for each provider: the variable that redirects its WebSocket connection, the
    // server's side of the conversation and the text expected on stdout.
    struct Case {
        char const* provider;
        char const* origin_variable;
        test::WsServer::Script script;
        char const* final_text;
    };
    // 1.5 s of audio is 75 chunks of 20 ms: the partial goes out after the 10th, the final after the 20th.
    Case const cases[] = {
        {"deepgram", "SAYO_DEEPGRAM_WS_ORIGIN",
            [](WsSession& s) {
                for (int i = 0; i < 10; ++i)
                    s.receive();
                // An interim result followed by a final one for the same speech. The final text
                // replaces the interim one, so the output is "streamed words" and not "streamed
                // streamed words".
                s.send_text(R"({"type":"Results","is_final":false,"channel":{"alternatives":[{"transcript":"streamed","confidence":0.5}]}})");
                for (int i = 0; i < 10; ++i)
                    s.receive();
                s.send_text(R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":"streamed words","confidence":0.9}]}})");
                // Only 20 of the 75 chunks have been read by now. The script has to keep receiving
                // until the client closes, or the later comparison with the full recording would
                // come up short.
                s.receive_until_close();
            },
            "streamed words"},
        {"assemblyai", "SAYO_ASSEMBLYAI_WS_ORIGIN",
            [](WsSession& s) {
                // This provider opens the session itself, so the script speaks before it has
                // received any audio.
                s.send_text(R"({"type":"Begin","id":"own-1","expires_at":0})");
                for (int i = 0; i < 10; ++i)
                    s.receive();
                s.send_text(R"({"type":"Turn","transcript":"turn one","turn_is_formatted":false,"end_of_turn":false})");
                for (int i = 0; i < 10; ++i)
                    s.receive();
                s.send_text(R"({"type":"Turn","transcript":"Turn one.","turn_is_formatted":true,"end_of_turn":true})");
                // Drains the remaining 55 chunks and then follows the provider's way of ending:
                // the client sends a text frame with `Terminate`, the server answers `Termination`
                // and closes. A close frame or the end of the connection also stops the loop.
                while (auto frame = s.receive()) {
                    if (frame->kind == WsFrame::Kind::Close)
                        return;
                    if (frame->kind == WsFrame::Kind::Text && frame->data.find("Terminate") != std::string::npos) {
                        s.send_text(R"({"type":"Termination"})");
                        s.close();
                        return;
                    }
                }
            },
            "Turn one."},
    };
    auto const samples = recorded_samples();
    // Audio is 32 bytes per millisecond, so 1500 ms make 48,000 bytes. A 20 ms chunk is 640 bytes,
    // and 75 of them give the same total.
    ASSERT_EQ(samples.size(), 1500u * 32);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.provider);
        // A new server for each case keeps the session count and the recorded frames separate. It
        // presents a certificate from `m_tls`, whose authority the child is told about through
        // `SSL_CERT_FILE`.
        test::WsServer server(m_tls, c.script);
        // Assigning, rather than inserting, drops the variable of the previous provider. It must
        // happen before `dictate()` starts the child that reads it.
        m_env = {{c.origin_variable, server.origin()}};
        // Polishing is off so that stdout shows the provider's final text unchanged and no chat
        // server is needed.
        configure({{"stt_provider", c.provider}, {"stt_api_key", std::string(c.provider) + "-key"}, {"polish_enabled", false}});

        auto r = dictate();
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, std::string(c.final_text) + "\n");
        // The client may exit before the server's script has returned. Waiting here makes sure
        // `frames()` is complete before it is compared.
        ASSERT_TRUE(server.wait_for_sessions_done(1, 10s));

        auto const events = event_lines(r.err);
        auto const partial = find_event(events, "stt:partial");
        auto const transcribing = find_event(events, "pipeline:state", Json("transcribing"));
        // Both positions are checked first. Without the second check, a missing "transcribing"
        // event would count as the largest index and the order test below would pass for the wrong
        // reason.
        ASSERT_NE(partial, std::string::npos) << r.err;
        ASSERT_NE(transcribing, std::string::npos) << r.err;
        EXPECT_LT(partial, transcribing) << "the partial text came while the audio was still playing";

        auto const sent = binary_bytes(server.frames());
        EXPECT_EQ(sent.size(), samples.size());
        // Compared as a plain condition, so a mismatch does not print two 48,000-byte strings.
        EXPECT_TRUE(sent == samples) << "the server received every recorded byte, in order";
        EXPECT_EQ(m_vendor.requests().size(), 0u);
    }
}

// Where each key may go, with a vendor server and an own server both listening: the own server's
// key only to the own server, the vendor's only to the vendor, whichever way the switch stands.
TEST_F(OwnServicesDictateTest, EachSpeechKeyReachesOnlyItsOwnServer)
{
    test::HttpServer own;
    auto const json_text = [](char const* text) { return test::ScriptedResponse::text(200, Json {{"text", text}}.dump(), "application/json"); };
    // Seen anywhere in a request: the header, the target or the body.
    auto const carries = [](test::RecordedRequest const& r, std::string const& key) {
        // A request without the header is not an error here; the search simply goes on to the
        // target and the body.
        auto auth = r.header("Authorization");
        return (auth && auth->find(key) != std::string_view::npos) || r.target.find(key) != std::string::npos
            || r.body.find(key) != std::string::npos;
    };
    // The two keys are written by different commands. The next `configure` call sends the whole
    // record back, so it also proves that `vendor-key` survives an update that does not mention
    // it.
    configure({{"stt_custom_api_key", "vendor-key"}});
    set_own_server_key("own-key");
    configure({{"stt_provider", "custom-whisper"}, {"stt_custom_base_url", own.url("/v1")}, {"stt_custom_model", "whisper-1"}, {"polish_enabled", false}});
    EXPECT_EQ(Json::parse(sayo({"invoke", "get_config"}).out)["stt_custom_api_key"], "vendor-key") << "the vendor key is kept apart";

    // Answers are queued before the run that needs them. Request counts add up over the whole
    // test, so index 0 is the dictation and index 1 the transcription, on either server.
    own.enqueue(json_text("from my server"));
    auto on = dictate();
    ASSERT_EQ(on.exit_code, 0) << on.err;
    EXPECT_EQ(on.out, "from my server\n");
    ASSERT_EQ(own.requests().size(), 1u);
    EXPECT_EQ(own.requests()[0].header("Authorization"), "Bearer own-key");
    EXPECT_FALSE(carries(own.requests()[0], "vendor-key"));
    EXPECT_EQ(m_vendor.requests().size(), 0u);
    // `sayo transcribe` picks the key by the same rule.
    own.enqueue(json_text("transcribed by my server"));
    auto file_on = sayo({"transcribe", wav().string()});
    ASSERT_EQ(file_on.exit_code, 0) << file_on.err;
    ASSERT_EQ(own.requests().size(), 2u);
    EXPECT_EQ(own.requests()[1].header("Authorization"), "Bearer own-key");
    EXPECT_EQ(m_vendor.requests().size(), 0u);

    // Switched off: the record is pinned to the vendor cloud, which gets its own key.
    ASSERT_EQ(sayo({"invoke", "set_own_services", R"({"enabled":false})"}).exit_code, 0);
    // The record is not changed after the switch goes off: it was last given the own server's URL.
    // The request still has to arrive at the vendor, which shows that the pinning decides and not
    // the stored address.
    m_vendor.enqueue(json_text("from the vendor"));
    auto off = dictate();
    ASSERT_EQ(off.exit_code, 0) << off.err;
    EXPECT_EQ(off.out, "from the vendor\n");
    ASSERT_EQ(m_vendor.requests().size(), 1u);
    EXPECT_EQ(m_vendor.requests()[0].header("Authorization"), "Bearer vendor-key");
    EXPECT_FALSE(carries(m_vendor.requests()[0], "own-key"));
    m_vendor.enqueue(json_text("transcribed by the vendor"));
    auto file_off = sayo({"transcribe", wav().string()});
    ASSERT_EQ(file_off.exit_code, 0) << file_off.err;
    ASSERT_EQ(m_vendor.requests().size(), 2u);
    EXPECT_EQ(m_vendor.requests()[1].header("Authorization"), "Bearer vendor-key");
    EXPECT_EQ(own.requests().size(), 2u) << "the own server is not asked again";

    // On again, the custom choice without an own key: refused before anything is sent, although
    // the vendor key is there.
    ASSERT_EQ(sayo({"invoke", "set_own_services", R"({"enabled":true})"}).exit_code, 0);
    set_own_server_key("");
    // The failure must be visible three ways: exit code 1, a `pipeline:error` event with its code,
    // and both request counts still at 2. The last part shows that neither server was tried, not
    // even the vendor with its own key.
    auto missing = dictate();
    EXPECT_EQ(missing.exit_code, 1);
    auto const events = event_lines(missing.err);
    auto const error = find_event(events, "pipeline:error");
    ASSERT_NE(error, std::string::npos) << missing.err;
    EXPECT_EQ(events[error]["payload"]["code"], "stt_api_key_missing");
    EXPECT_EQ(own.requests().size(), 2u);
    EXPECT_EQ(m_vendor.requests().size(), 2u);
}
