// The STT task of a dictation against a scripted streaming service (Deepgram over TLS with a
// test CA): audio must reach the service whole and in order while results pour in, texts from
// the service must not break the events, and the task must always let the finish sequence go on.
#include "audio/capture.hpp"
#include "core/runtime.hpp"
#include "net/http_client.hpp"
#include "pipeline/audio_source.hpp"
#include "pipeline/pipeline_handle.hpp"
#include "storage/app_config.hpp"
#include "support/recording_app.hpp"
#include "support/http_server.hpp"
#include "support/run_coroutine.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tls.hpp"
#include "support/tone_wav.hpp"
#include "support/ws_server.hpp"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <thread>

using namespace sayo;
using namespace sayo::pipeline;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

std::string deepgram_result(std::string const& transcript, bool is_final)
{
    return Json {{"type", "Results"}, {"is_final", is_final}, {"channel", {{"alternatives", {{{"transcript", transcript}, {"confidence", 0.9}}}}}}}.dump();
}

// An application handle that writes every payload out as JSON, as the desktop bridge and the
// headless sink do, so a payload the JSON writer refuses shows here as it would there.
class SerialisingApp final : public AppHandle {
public:
    enum class Failing : std::uint8_t { Never, OnPartials, OnPolishedPieces };
    explicit SerialisingApp(Failing failing = Failing::Never) : m_failing(failing) {}

    void emit(std::string_view event, nlohmann::ordered_json const& payload) override
    {
        if (m_failing == Failing::OnPartials && event == "stt:partial")
            throw std::runtime_error("the window is gone");
        if (m_failing == Failing::OnPolishedPieces && event == "llm:chunk")
            throw std::runtime_error("the window is gone");
        auto text = payload.dump(); // throws on invalid UTF-8, like every JSON writer
        m_recorder.emit(event, nlohmann::ordered_json::parse(text));
    }
    void set_tray_tooltip(std::string const& text) override { m_recorder.set_tray_tooltip(text); }
    void refresh_tray_labels() override { m_recorder.refresh_tray_labels(); }
    ManagedState const& state() const override { return m_recorder.state(); }

    test::RecordingApp& recorder() { return m_recorder; }

private:
    Failing m_failing;
    test::RecordingApp m_recorder;
};

class SttTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_tls = test::make_test_tls(m_dir.path());
        setenv("SSL_CERT_FILE", m_tls.ca_cert.c_str(), 1);
        m_config = storage::AppConfig::record_default();
        m_config.stt_provider = "deepgram";
        m_config.stt_api_key = "dg-key";
    }
    void TearDown() override
    {
        unsetenv("SSL_CERT_FILE");
        unsetenv("SAYO_DEEPGRAM_WS_ORIGIN");
    }

    void serve(test::WsServer const& server) { setenv("SAYO_DEEPGRAM_WS_ORIGIN", server.origin().c_str(), 1); }

    // A pipeline that records `milliseconds` of tone from a file, as fast as it takes the chunks.
    // The first `silent_ms` of them are silence; `amplitude` 0 makes all of it silence.
    std::shared_ptr<PipelineHandle> make_pipeline(AppHandle& app, int milliseconds, double amplitude = 6000, int silent_ms = 0)
    {
        test::write_tone_wav(m_dir / "speech.wav", milliseconds, 440, amplitude, silent_ms);
        PipelineServices services;
        services.start_capture = *file_starter(m_dir / "speech.wav", {.real_time = false, .on_end = {}});
        services.read_config = [this] { return m_config; };
        services.detect_target_app = [this] {
            m_detected_on_io_thread = m_runtime->io().get_executor().running_in_this_thread();
            return app_detector::TargetApp {"editor", "notes", app_detector::AppType::General};
        };
        services.output_text = [&app](std::string text, storage::AppConfig) -> asio::awaitable<std::expected<output::Delivery, std::string>> {
            app.emit("test:delivered", text);
            co_return output::Delivery {output::DeliveryMethod::Typed, std::nullopt};
        };
        return PipelineHandle::create(app, nullptr, m_runtime->executor(), m_runtime->blocking_pool(), std::move(services));
    }

    // The PCM samples of the recording: what the service must receive, byte for byte.
    std::string recorded_pcm()
    {
        std::ifstream in(m_dir / "speech.wav", std::ios::binary);
        std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return wav.substr(44);
    }

    void run(asio::awaitable<void> work) { test::run_coroutine(m_runtime->executor(), std::move(work), 30s); }

    test::TempDir m_dir;
    test::TestTls m_tls;
    storage::AppConfig m_config;
    std::shared_ptr<Runtime> m_runtime = std::make_shared<Runtime>(2, 4);
    std::atomic<bool> m_detected_on_io_thread {true};
};

}

TEST_F(SttTaskTest, EveryByteOfAudioReachesTheServiceInOrderWhileResultsPourIn)
{
    // Interim results are queued before the first chunk and two more follow every chunk, so the
    // task always has audio and an event ready at the same moment.
    std::atomic<int> partials_sent {0};
    test::WsServer server(m_tls, [&](test::WsSession& s) {
        for (int i = 0; i < 200; ++i, ++partials_sent)
            s.send_text(deepgram_result("word " + std::to_string(i), false));
        while (auto frame = s.receive()) {
            if (frame->kind == test::WsFrame::Kind::Close)
                break;
            if (frame->kind == test::WsFrame::Kind::Binary) {
                s.send_text(deepgram_result("more", false));
                s.send_text(deepgram_result("more", false));
                partials_sent += 2;
            }
        }
    });
    serve(server);
    test::RecordingApp app;
    auto pipeline = make_pipeline(app, 4000);
    run(pipeline->start());
    std::this_thread::sleep_for(300ms);
    run(pipeline->stop());
    ASSERT_TRUE(server.wait_for_sessions_done(1, 10s));

    std::string received;
    std::size_t frames = 0;
    for (auto const& frame : server.frames()) {
        if (frame.kind == test::WsFrame::Kind::Binary) {
            received += frame.data;
            ++frames;
        }
    }
    auto const expected = recorded_pcm();
    EXPECT_EQ(frames, expected.size() / 640) << "one frame per 20 ms chunk";
    EXPECT_EQ(received.size(), expected.size()) << "bytes received of " << expected.size();
    EXPECT_TRUE(received == expected) << "the audio arrived out of order or altered";
    // The results were not lost either: every interim result that came before the close became
    // an event (the last ones may race the close).
    EXPECT_GE(app.events_named("stt:partial").size(), 200u);
    EXPECT_FALSE(m_detected_on_io_thread) << "the foreground query ran on an io thread";
}

// Silence at the start of a recording is held back until the level first crosses the floor, then
// sent at once ahead of the rest: a muted microphone sends the service nothing, a working one
// loses nothing. A hold has a limit (a streaming service drops a connection without audio).
TEST_F(SttTaskTest, SilenceAtTheStartIsHeldBackSoAMutedMicrophoneSendsNothing)
{
    struct Case {
        char const* name;
        int milliseconds;
        double amplitude;
        int silent_ms;
        bool sent; // the whole recording reached the service
        bool told_silent;
    } const cases[] = {
        {"a muted microphone", 1500, 0, 0, false, true},
        {"silence before the first word", 2500, 6000, 1500, true, false},
        {"silence longer than the hold", 4000, 0, 0, true, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers the closing message with the words and the stream's summary.
        test::WsServer server(m_tls, [](test::WsSession& s) {
            while (auto frame = s.receive(15s)) {
                if (frame->kind == test::WsFrame::Kind::Close)
                    return;
                if (frame->kind == test::WsFrame::Kind::Text && frame->data.find("CloseStream") != std::string::npos) {
                    s.send_text(deepgram_result("слова", true));
                    s.send_text(R"({"type":"Metadata"})");
                    s.receive_until_close(15s);
                    return;
                }
            }
        });
        serve(server);
        test::RecordingApp app;
        auto pipeline = make_pipeline(app, c.milliseconds, c.amplitude, c.silent_ms);
        run(pipeline->start());
        std::this_thread::sleep_for(300ms); // the file goes in as fast as it is taken
        run(pipeline->stop());
        ASSERT_TRUE(server.wait_for_sessions_done(1, 20s));

        std::string received;
        for (auto const& frame : server.frames())
            if (frame.kind == test::WsFrame::Kind::Binary)
                received += frame.data;
        if (c.sent)
            EXPECT_TRUE(received == recorded_pcm()) << received.size() << " bytes of " << recorded_pcm().size() << " arrived, or out of order";
        else
            EXPECT_EQ(received.size(), 0u) << "the silent recording reached the service";
        auto const errors = app.events_named("pipeline:error");
        EXPECT_EQ(errors.size(), c.told_silent ? 1u : 0u);
        if (c.told_silent && !errors.empty()) {
            EXPECT_EQ(errors[0].payload.value("code", ""), "audio_silent");
        }
    }
}

TEST_F(SttTaskTest, TextsThatAreNotUtf8FromTheServiceAreReportedNotThrown)
{
    // A text frame that is UTF-8 but not JSON: the parser stops at the first byte of "é" and
    // quotes that byte alone in its message, which is then not UTF-8.
    test::WsServer server(m_tls, [](test::WsSession& s) {
        s.receive();
        s.send_text(deepgram_result("caf\xC3\xA9", true));
        s.send_text("{\"transcript\": \xC3\xA9t\xC3\xA9}");
        s.receive_until_close();
    });
    serve(server);
    SerialisingApp app;
    auto pipeline = make_pipeline(app, 1000);
    run(pipeline->start());
    std::this_thread::sleep_for(300ms);
    run(pipeline->stop());

    auto errors = app.recorder().events_named("pipeline:error");
    ASSERT_FALSE(errors.empty()) << "the unreadable message must be reported";
    EXPECT_EQ(errors[0].payload["code"], "stt_failed");
    auto details = errors[0].payload["details"].get<std::string>();
    EXPECT_NE(details.find("parse error"), std::string::npos) << details;
    EXPECT_NE(details.find("\xEF\xBF\xBD"), std::string::npos) << "the malformed byte shows as U+FFFD: " << details;
    EXPECT_EQ(app.recorder().events_named("pipeline:state").back().payload, "idle") << "the finish sequence went to its end";
}

TEST_F(SttTaskTest, AnEventTheWindowsRefuseDoesNotStopTheDictation)
{
    test::WsServer server(m_tls, [](test::WsSession& s) {
        s.receive();
        s.send_text(deepgram_result("hel", false));
        s.send_text(deepgram_result("hello", true));
        s.receive_until_close();
    });
    serve(server);
    SerialisingApp app(SerialisingApp::Failing::OnPartials);
    auto pipeline = make_pipeline(app, 1000);
    run(pipeline->start());
    std::this_thread::sleep_for(300ms);
    auto const stop_began = std::chrono::steady_clock::now();
    run(pipeline->stop());
    // Not a speed figure: a task that died without its done signal holds stop for 120 s.
    EXPECT_LT(std::chrono::steady_clock::now() - stop_began, 20s);

    auto delivered = app.recorder().events_named("test:delivered");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].payload, "hello");
}

namespace {

// An application whose first "stt:partial" holds the STT task (the emit runs on the task) until
// the test lets it go, so that results and the end of the audio can pile up behind it.
class HoldingApp final : public AppHandle {
public:
    void emit(std::string_view event, nlohmann::ordered_json const& payload) override
    {
        if (event == "stt:partial" && !m_held.exchange(true)) {
            std::unique_lock lock(m_mutex);
            m_holding = true;
            m_changed.notify_all();
            // Bounded, so that a broken test cannot hang.
            m_changed.wait_for(lock, 15s, [this] { return m_released; });
        }
        m_recorder.emit(event, payload);
    }
    void set_tray_tooltip(std::string const& text) override { m_recorder.set_tray_tooltip(text); }
    void refresh_tray_labels() override { m_recorder.refresh_tray_labels(); }
    ManagedState const& state() const override { return m_recorder.state(); }

    bool wait_until_holding(std::chrono::seconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_holding; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    test::RecordingApp& recorder() { return m_recorder; }

private:
    std::atomic<bool> m_held {false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding {false};
    bool m_released {false};
    test::RecordingApp m_recorder;
};

}

namespace {

// A microphone that delivers nothing and ends its stream when stopped.
class SilentCapture final : public Capture {
public:
    explicit SilentCapture(audio::ChunkSender sender) : m_sender(std::move(sender)) {}
    void stop() override
    {
        std::lock_guard lock(m_mutex);
        m_sender.close();
    }
    float level() const override { return 0; }

private:
    std::mutex m_mutex;
    audio::ChunkSender m_sender;
};

}

TEST_F(SttTaskTest, ResultsThatArrivedBeforeTheAudioEndedAreAllInTheTranscript)
{
    // The service sends an interim result and twenty final ones at once. The task is held on
    // the interim result until the capture has been stopped, so when it goes on the finals wait
    // in its queue together with the end of the audio: all of them arrived before the closing
    // message and belong to the transcript.
    constexpr int finals = 20;
    std::atomic<bool> answered {false};
    test::WsServer server(m_tls, [&](test::WsSession& s) {
        s.send_text(deepgram_result("f", false));
        for (int i = 0; i < finals; ++i)
            s.send_text(deepgram_result("f" + std::to_string(i), true));
        answered = true;
        s.receive_until_close(15s);
    });
    serve(server);
    HoldingApp app;
    PipelineServices services;
    services.start_capture = []() -> std::expected<CaptureStart, std::string> {
        auto [sender, receiver] = audio::make_chunk_channel(audio::chunk_channel_capacity);
        return CaptureStart {std::make_shared<SilentCapture>(std::move(sender)), std::move(receiver)};
    };
    services.read_config = [this] { return m_config; };
    services.output_text = [&app](std::string text, storage::AppConfig) -> asio::awaitable<std::expected<output::Delivery, std::string>> {
        app.emit("test:delivered", text);
        co_return output::Delivery {output::DeliveryMethod::Typed, std::nullopt};
    };
    auto pipeline = PipelineHandle::create(app, nullptr, m_runtime->executor(), m_runtime->blocking_pool(), std::move(services));
    run(pipeline->start());
    ASSERT_TRUE(app.wait_until_holding(10s)) << "no interim result reached the application";
    for (int i = 0; i < 100 && !answered; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(answered.load());
    std::this_thread::sleep_for(300ms); // the finals cross the loopback connection
    std::atomic<bool> stopped {false};
    std::thread stopping([&] {
        try {
            run(pipeline->stop());
            stopped = true;
        } catch (std::exception const&) {
        }
    });
    std::this_thread::sleep_for(300ms); // the finish sequence stops the capture
    app.release();
    stopping.join();
    ASSERT_TRUE(stopped.load()) << "stop did not finish";

    std::string expected;
    for (int i = 0; i < finals; ++i)
        expected += (i ? " f" : "f") + std::to_string(i);
    auto delivered = app.recorder().events_named("test:delivered");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].payload, expected);
}

TEST_F(SttTaskTest, APolishedPieceTheWindowsRefuseDoesNotStopTheFinishSequence)
{
    test::WsServer server(m_tls, [](test::WsSession& s) {
        s.receive();
        s.send_text(deepgram_result("um hello there", true));
        s.receive_until_close();
    });
    serve(server);
    test::HttpServer chat;
    test::ScriptedResponse answer(200);
    answer.header("Content-Type", "text/event-stream").framing(test::Framing::Chunked);
    for (std::string piece : {"Hello", " there."})
        answer.chunk("data: " + Json {{"choices", {{{"delta", {{"content", piece}}}}}}}.dump() + "\n\n");
    answer.chunk("data: [DONE]\n\n");
    chat.enqueue(std::move(answer));
    m_config.polish_enabled = true;
    m_config.llm_base_url = chat.url("/api/v1");
    m_config.llm_api_key = "llm-key";

    SerialisingApp app(SerialisingApp::Failing::OnPolishedPieces);
    PipelineServices services;
    test::write_tone_wav(m_dir / "speech.wav", 1000, 440);
    services.start_capture = *file_starter(m_dir / "speech.wav", {.real_time = false, .on_end = {}});
    services.read_config = [this] { return m_config; };
    services.output_text = [&app](std::string text, storage::AppConfig) -> asio::awaitable<std::expected<output::Delivery, std::string>> {
        app.emit("test:delivered", text);
        co_return output::Delivery {output::DeliveryMethod::Typed, std::nullopt};
    };
    auto pipeline = PipelineHandle::create(app, std::make_shared<net::HttpClient>(), m_runtime->executor(), m_runtime->blocking_pool(), std::move(services));
    run(pipeline->start());
    std::this_thread::sleep_for(300ms);
    EXPECT_NO_THROW(run(pipeline->stop()));

    auto delivered = app.recorder().events_named("test:delivered");
    ASSERT_EQ(delivered.size(), 1u) << "the polished text was not delivered";
    EXPECT_EQ(delivered[0].payload, "Hello there.");
    EXPECT_EQ(app.recorder().events_named("pipeline:state").back().payload, "idle");
}
