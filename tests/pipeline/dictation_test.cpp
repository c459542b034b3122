// Whole dictations: the real pipeline, speech provider and chat client against local servers, a
// WAV file in place of the microphone, a recording application handle and a recording output.
#include "core/runtime.hpp"
#include "pipeline/pipeline_handle.hpp"
#include "storage/config_manager.hpp"
#include "storage/dictionary_store.hpp"
#include "storage/history_store.hpp"
#include "support/eventually.hpp"
#include "support/http_server.hpp"
#include "support/recording_app.hpp"
#include "support/recording_desktop.hpp"
#include "support/run_coroutine.hpp"
#include "support/temp_dir.hpp"
#include "net/http_client.hpp"
#include "support/test_tls.hpp"
#include "support/tone_wav.hpp"
#include "support/ws_server.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace sayo;
using namespace sayo::pipeline;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using test::eventually;
using test::ScriptedResponse;
using Json = nlohmann::ordered_json;

namespace {

// A speech service's success answer. dump() escapes the text, so quotes or line breaks in a
// transcript still give valid JSON.
ScriptedResponse transcript(std::string text)
{
    return ScriptedResponse::text(200, Json {{"text", text}}.dump(), "application/json");
}

// A chat service's streamed answer: one event for each piece, with the piece at
// choices[0].delta.content, then the end marker. sse({"Hello", " there."}) gives three chunks, and
// the client has to join the first two into "Hello there.".
ScriptedResponse sse(std::vector<std::string> pieces)
{
    ScriptedResponse r(200);
    r.header("Content-Type", "text/event-stream").framing(test::Framing::Chunked);
    for (auto const& p : pieces)
        r.chunk("data: " + Json {{"choices", {{{"delta", {{"content", p}}}}}}}.dump() + "\n\n");
    // Tells the client that the answer is complete; it carries no text.
    r.chunk("data: [DONE]\n\n");
    return r;
}

// What the recording output was asked to deliver.
struct Delivered {
    // Held while the output coroutine, which runs on the runtime's executor, adds a text.
    std::mutex mutex;
    std::vector<std::string> texts;
};

// A microphone that opens only when the test lets it (and then opens or fails), and tells
// whether it was stopped.
class HeldMicrophone {
public:
    // Takes the starter that really opens the WAV file; it is called once the test has released
    // the microphone.
    explicit HeldMicrophone(CaptureStarter file) : m_file(std::move(file)) {}

    // The returned function keeps a pointer to this object, so the object has to outlive the
    // pipeline's use of it. It blocks the thread that calls it until release().
    CaptureStarter starter()
    {
        return [this]() -> std::expected<CaptureStart, std::string> {
            // Set before the wait, so asked() turns true while the microphone is still held shut;
            // tests use that moment to act during the opening.
            m_asked = true;
            std::unique_lock lock(m_mutex);
            // The condition is checked before sleeping, so a release() that came before the start
            // lets the microphone open at once. The lock is held again from here to the return,
            // which makes opened() wait until the capture is stored.
            m_changed.wait(lock, [this] { return m_released; });
            if (m_fail)
                return std::unexpected(std::string("No input device available"));
            auto started = m_file();
            if (!started)
                return started;
            // Shared between this object and the pipeline: stopped() can still read the flag after
            // the pipeline has let go of its capture.
            m_capture = std::make_shared<Watched>(started->capture);
            return CaptureStart {m_capture, std::move(started->chunks)};
        };
    }
    // Lets a waiting or a later start go on. With fail set, the starter returns an error and no
    // capture is made, so opened() and stopped() stay false.
    void release(bool fail = false)
    {
        {
            // Both flags change under the mutex that the waiting starter checks them with;
            // otherwise the wake-up could be missed, or m_released seen without m_fail.
            std::lock_guard lock(m_mutex);
            m_released = true;
            m_fail = fail;
        }
        m_changed.notify_all();
    }
    bool asked() const { return m_asked; }
    bool opened() const
    {
        std::lock_guard lock(m_mutex);
        return m_capture != nullptr;
    }
    // False as well while no capture exists, so tests check opened() beside it to tell a closed
    // microphone from one that did not open.
    bool stopped() const
    {
        std::lock_guard lock(m_mutex);
        return m_capture && m_capture->stopped;
    }

private:
    // Passes calls on to the file's capture and remembers that a stop was asked for.
    struct Watched : Capture {
        explicit Watched(std::shared_ptr<Capture> c) : inner(std::move(c)) {}
        std::shared_ptr<Capture> inner;
        // Atomic because the pipeline may stop the capture on another thread while the test polls
        // the flag; stop() does not take the outer mutex.
        std::atomic<bool> stopped {false};
        void stop() override
        {
            // Set before the inner stop, so a true flag means that stop() was called, not that it
            // has returned.
            stopped = true;
            inner->stop();
        }
        float level() const override { return inner->level(); }
    };

    CaptureStarter m_file;
    // Mutable so that the const queries can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released {false};
    bool m_fail {false};
    // Atomic because asked() reads it without the mutex, which the starter may be holding.
    std::atomic<bool> m_asked {false};
    std::shared_ptr<Watched> m_capture;
};


// Puts a pipeline together from real stores in a temporary directory, two local HTTP servers and
// replaced services. The usual order in a test is: change m_config, queue the servers' answers,
// make_pipeline(), start(), let_audio_flow(), stop(), then compare the events, the delivered texts
// and the history.
class DictationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sends the speech provider's requests to the local server. It is process-wide, so
        // TearDown() takes it away again for the tests that follow.
        setenv("SAYO_CLOUD_BASE_URL", m_speech.url("/v1").c_str(), 1);
        // One second of a 440 Hz tone, loud enough to pass the check for a silent recording.
        test::write_tone_wav(m_dir / "speech.wav", 1000, 440);

        auto& s = m_app.mutable_state();
        s.runtime = m_runtime;
        s.stores = std::make_shared<storage::StoreService>(m_dir.path());
        // The lambda holds its own shared pointer to the stores, so it does not depend on the app
        // state staying as it is.
        s.config = std::make_shared<storage::ConfigManager>([stores = s.stores] { return stores->open("settings.json"); });
        // The history and the dictionary share one database file.
        s.history = std::move(*storage::HistoryStore::open(m_dir / "sayo.db"));
        s.dictionary = std::move(*storage::DictionaryStore::open(m_dir / "sayo.db"));
        s.http = std::make_shared<net::HttpClient>();

        // A copy of the stored settings: a test's changes reach the pipeline through read_config
        // and leave the stored ones alone, so they can be read again for a fresh start.
        m_config = s.config->get();
        m_config.stt_custom_api_key = "cloud-key";
        m_config.llm_base_url = m_chat.url("/api/v1");
        m_config.llm_api_key = "llm-key";
    }

    void TearDown() override { unsetenv("SAYO_CLOUD_BASE_URL"); }

    // `desktop`: the real output step delivers into it instead of the recording output.
    std::shared_ptr<PipelineHandle> make_pipeline(bool real_time = false, std::optional<platform::Desktop> desktop = std::nullopt)
    {
        // Services that are not set here keep the defaults of PipelineServices; the speech
        // provider's factory is one of them.
        PipelineServices services;
        // With real_time the file lasts as long as speech would, which tests need when the
        // recording must still be running as they act. A test that writes its own speech.wav does
        // so before this call.
        services.start_capture = *file_starter(m_dir / "speech.wav", {.real_time = real_time, .on_end = {}});
        services.read_config = [this] { return m_config; };
        // The hook runs before the focus mutex is taken, so a hook that blocks does not keep
        // focus() from changing the answer.
        services.detect_target_app = [this] {
            if (m_on_detect)
                m_on_detect();
            std::lock_guard lock(m_focus_mutex);
            return m_focus;
        };
        // A coroutine lambda reads its captures from the lambda object while it runs, so the
        // services holding this one must live until the delivery has ended.
        services.output_text = [this](std::string text, storage::AppConfig) -> asio::awaitable<std::expected<output::Delivery, std::string>> {
            // Checked before the text is recorded: a failed delivery leaves nothing in
            // m_delivered.
            if (m_fail_output)
                co_return std::unexpected(std::string("Both keyboard (typing broke) and clipboard (no owner) output failed"));
            {
                std::lock_guard lock(m_delivered.mutex);
                m_delivered.texts.push_back(text);
            }
            // Reports plain typing without a warning, so a pipeline:warning seen with this output
            // comes from the pipeline itself.
            co_return output::Delivery {output::DeliveryMethod::Typed, std::nullopt};
        };
        if (desktop)
            services.output_text = [pool = &m_runtime->blocking_pool(), desktop = *desktop](std::string text, storage::AppConfig config) {
                // This lambda is no coroutine: it reads its captures during the call and returns
                // the awaitable that output_text made. Of the config, the output mode is what the
                // step needs.
                return output::output_text(*pool, desktop, std::move(text), std::move(config.output_mode));
            };
        auto pipeline = PipelineHandle::create(m_app, m_app.state().http, m_runtime->executor(), m_runtime->blocking_pool(), std::move(services));
        m_pipeline = pipeline;
        m_app.mutable_state().pipeline = pipeline;
        return pipeline;
    }

    // Blocks the calling thread until the coroutine ends, with a limit of 30 seconds. A test that
    // has to act during a start or a stop therefore calls this from a thread of its own.
    void run(asio::awaitable<void> work) { test::run_coroutine(m_runtime->executor(), std::move(work), 30s); }

    // Events without the level meter's, which depend on timing.
    std::vector<std::string> event_names() const
    {
        // State changes carry their new state in the name, as in "state:recording", so one list
        // shows the order of states and of the other events together.
        std::vector<std::string> out;
        for (auto const& e : m_app.events())
            if (e.name != "audio:volume")
                out.push_back(e.name == "pipeline:state" ? "state:" + e.payload.get<std::string>() : e.name);
        return out;
    }

    // The newest entry comes first, so at(0) is the dictation that ended last.
    std::vector<storage::HistoryEntry> history() { return *m_app.state().history->list(100, 0); }

    // Waits until the STT task has taken every chunk of the file (not real time).
    void let_audio_flow() { std::this_thread::sleep_for(150ms); }

    // Declared first and so removed last: the stores held by m_app keep their files in this
    // directory.
    test::TempDir m_dir;
    test::HttpServer m_speech;
    test::HttpServer m_chat;
    // Shared with the app state, and declared before m_app so that it outlives it.
    std::shared_ptr<Runtime> m_runtime = std::make_shared<Runtime>(2, 4);
    test::RecordingApp m_app;
    storage::AppConfig m_config;
    // Lets a detection hook reach the pipeline that calls it. It is weak because the pipeline owns
    // the services, and a strong pointer used from them would keep it alive.
    std::weak_ptr<PipelineHandle> m_pipeline;
    Delivered m_delivered;
    bool m_fail_output {false};
    // What the foreground query answers; tests move the focus between dictations.
    void focus(app_detector::TargetApp target)
    {
        // The foreground query reads the target on a pool thread, possibly while a test moves the
        // focus.
        std::lock_guard lock(m_focus_mutex);
        m_focus = std::move(target);
    }
    std::mutex m_focus_mutex;
    // The target unless a test moves the focus; its name and kind reappear in the target_app
    // event, the history row and the polishing prompt.
    app_detector::TargetApp m_focus {"thunderbird", "Inbox", app_detector::AppType::Email};
    // Runs on every foreground query, before it answers (on the blocking pool's thread).
    std::function<void()> m_on_detect;
};

}

TEST_F(DictationTest, ACleanDictationDeliversTheTranscriptAndKeepsItInTheHistory)
{
    // The answer is held back, so the time from the release to the text includes that wait.
    m_speech.enqueue(transcript("  hello world ").delay_headers(300ms));
    auto pipeline = make_pipeline();
    run(pipeline->start());
    let_audio_flow();
    auto const stop_began = std::chrono::steady_clock::now();
    // stop() returns after the whole finish: transcription, output, the timing event and the
    // history row. The results can be read right after it, without polling.
    run(pipeline->stop());
    // The upper bound for release_to_text_ms, which is measured inside stop(); the server's delay
    // of 300 ms is the lower one.
    auto const stop_took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stop_began).count();

    EXPECT_EQ(event_names(), (std::vector<std::string> {"state:recording", "state:transcribing", "stt:final", "state:outputting",
                                 "pipeline:target_app", "pipeline:timing", "state:idle"}));
    EXPECT_EQ(m_app.events_named("stt:final")[0].payload, "hello world") << "the provider trims what the service answered";
    EXPECT_EQ(m_delivered.texts, std::vector<std::string> {"hello world"});
    EXPECT_EQ(m_app.events_named("pipeline:target_app")[0].payload, "thunderbird");
    auto timing = m_app.events_named("pipeline:timing")[0].payload;
    // Polishing is off, so no time was spent in the chat service.
    EXPECT_EQ(timing["llm_ms"], 0);
    EXPECT_TRUE(timing["recording_ms"].is_number());

    auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].app_name, "thunderbird");
    EXPECT_EQ(rows[0].app_type, "Email");
    EXPECT_EQ(rows[0].raw_text, "hello world");
    EXPECT_EQ(rows[0].polished_text, "hello world");
    EXPECT_EQ(rows[0].language, std::nullopt);
    ASSERT_TRUE(rows[0].duration_ms.has_value());
    EXPECT_GE(*rows[0].duration_ms, 100);
    ASSERT_TRUE(rows[0].release_to_text_ms.has_value());
    EXPECT_GE(*rows[0].release_to_text_ms, 300) << "the service's answer came after the release";
    EXPECT_LE(*rows[0].release_to_text_ms, stop_took) << "the text was out before stop() returned";

    auto upload = m_speech.requests().at(0);
    EXPECT_EQ(upload.target, "/v1/audio/transcriptions");
    EXPECT_EQ(upload.header("Authorization"), "Bearer cloud-key");
    EXPECT_NE(upload.body.find("RIFF"), std::string::npos) << "the recording went up as WAV";
    // At two bytes a sample, one second of 16 kHz audio is 32000 bytes; the limit leaves a little
    // room below that.
    EXPECT_GT(upload.body.size(), 30000u) << "about one second of 16 kHz audio";
}

TEST_F(DictationTest, AKeyOfBlanksStopsBeforeAnyProviderIsCreated)
{
    // Blanks count as no key at all, so the start is refused with the code for a missing one.
    m_config.stt_custom_api_key = "   ";
    auto pipeline = make_pipeline();
    run(pipeline->start());
    // The recording state is announced before the key is checked, so the refusal has to announce
    // idle again after its error.
    EXPECT_EQ(event_names(), (std::vector<std::string> {"state:recording", "pipeline:error", "state:idle"}));
    EXPECT_EQ(m_app.events_named("pipeline:error")[0].payload["code"], "stt_api_key_missing");
    EXPECT_EQ(pipeline->state(), PipelineState::Idle);
    EXPECT_TRUE(m_speech.requests().empty());
}

TEST_F(DictationTest, SetupFailuresReportTheirPlainMessages)
{
    // The key is valid here and the model is blank, so the start passes the key check and stops at
    // the next one.
    m_config.stt_custom_model = "  ";
    auto pipeline = make_pipeline();
    run(pipeline->start());
    // Here the payload is a plain sentence, while the missing key above is told as an object with
    // a code.
    EXPECT_EQ(m_app.events_named("pipeline:error").at(0).payload, "Model is required for Local / Custom Whisper");
    EXPECT_EQ(pipeline->state(), PipelineState::Idle);

    // Drops the first error, so at(0) below is the second pipeline's.
    m_app.clear();
    // Back to the stored settings, which undoes the blank model; they hold no speech key, so one
    // is set again for the start to get as far as the microphone.
    m_config = m_app.state().config->get();
    m_config.stt_custom_api_key = "k";
    auto no_capture = PipelineHandle::create(m_app, m_app.state().http, m_runtime->executor(), m_runtime->blocking_pool(),
        {.start_capture = [] { return std::expected<CaptureStart, std::string>(std::unexpected("No input device available")); },
            .read_config = [this] { return m_config; }});
    run(no_capture->start());
    EXPECT_EQ(m_app.events_named("pipeline:error").at(0).payload, "Audio capture failed: No input device available");
    EXPECT_EQ(no_capture->state(), PipelineState::Idle);
}

// The microphone opens while the speech service is being set up: a set-up that fails must close
// it again, and only the set-up's error is told.
TEST_F(DictationTest, ASetUpThatFailsAfterTheMicrophoneOpenedClosesIt)
{
    HeldMicrophone mic(*file_starter(m_dir / "speech.wav", {.real_time = true, .on_end = {}}));
    // Released before the start, so the microphone opens without waiting and the failing factory
    // is the one thing that goes wrong.
    mic.release();
    auto no_provider = PipelineHandle::create(m_app, m_app.state().http, m_runtime->executor(), m_runtime->blocking_pool(),
        {.start_capture = mic.starter(),
            .read_config = [this] { return m_config; },
            .create_stt_provider = [](std::string_view, std::optional<stt::WhisperPreset>)
                -> std::expected<std::unique_ptr<stt::SttProvider>, AppError> { return std::unexpected(AppError::config("no such provider")); }});
    run(no_provider->start());
    ASSERT_TRUE(mic.opened()) << "the microphone was not started beside the set-up";
    EXPECT_TRUE(mic.stopped()) << "the microphone stayed open after the set-up failed";
    auto const errors = m_app.events_named("pipeline:error");
    // Exactly one: closing the microphone must not add an error of its own.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload, "STT configuration failed: Config error: no such provider");
    EXPECT_EQ(no_provider->state(), PipelineState::Idle);
}

// An abort while a streaming service is still connecting (here one that accepts the connection
// and never answers the handshake: the connect would take its whole time limit and retries)
// closes the microphone at once, and tells no connection error.
TEST_F(DictationTest, AnAbortWhileTheServiceIsStillConnectingClosesTheMicrophoneAtOnce)
{
    int const silent = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(silent, 8), 0); // never accepted: the kernel completes the TCP handshake, the TLS one never ends
    // The address was bound with port 0, so the kernel chose a free port; getsockname tells which
    // one, for the URL below.
    socklen_t len = sizeof addr;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
    setenv("SAYO_DEEPGRAM_WS_ORIGIN", fmt::format("wss://127.0.0.1:{}", ntohs(addr.sin_port)).c_str(), 1);
    m_config.stt_provider = "deepgram";
    m_config.stt_api_key = "dg-key";

    HeldMicrophone mic(*file_starter(m_dir / "speech.wav", {.real_time = true, .on_end = {}}));
    mic.release();
    auto pipeline = PipelineHandle::create(m_app, m_app.state().http, m_runtime->executor(), m_runtime->blocking_pool(),
        {.start_capture = mic.starter(), .read_config = [this] { return m_config; }});
    // On a thread of its own, because start() stays in the connect until the silent socket is
    // closed further down.
    std::jthread starting([&] { run(pipeline->start()); });

    // The abort has to meet an open microphone; before that there would be no capture to close.
    ASSERT_TRUE(eventually([&] { return mic.opened(); })) << "the microphone did not open beside the connect";
    pipeline->abort();
    // The connect cannot have ended: the service still holds it without an answer.
    EXPECT_TRUE(eventually([&] { return mic.stopped(); })) << "the microphone stayed open after the abort";

    ::close(silent); // the connect now fails at once, and the start ends
    // The start has to end before the variable is removed and the results are read, since it may
    // still use both.
    starting.join();
    unsetenv("SAYO_DEEPGRAM_WS_ORIGIN");
    EXPECT_TRUE(m_app.events_named("pipeline:error").empty()) << "an aborted dictation told a connection error";
    EXPECT_EQ(pipeline->state(), PipelineState::Idle);
    EXPECT_TRUE(m_delivered.texts.empty());
}

// The microphone opens beside the set-up. A set-up that fails (here: no key) is told at once,
// while the microphone is still opening, and the microphone is closed once it has opened.
TEST_F(DictationTest, AFailedSetUpIsToldWithoutWaitingForTheMicrophoneWhichIsClosedOnceOpen)
{
    m_config.stt_custom_api_key = "";
    // Not released yet: the microphone stays in its opening phase until the error has been seen.
    HeldMicrophone mic(*file_starter(m_dir / "speech.wav", {.real_time = true, .on_end = {}}));
    auto pipeline = PipelineHandle::create(m_app, m_app.state().http, m_runtime->executor(), m_runtime->blocking_pool(),
        {.start_capture = mic.starter(), .read_config = [this] { return m_config; }});
    // start() does not return before the microphone has answered, so it runs beside the test,
    // which still has to release it.
    std::jthread starting([&] { run(pipeline->start()); });

    // The microphone is held shut during this wait, so an error seen here cannot have waited for
    // it. Releasing it earlier would prove nothing.
    EXPECT_TRUE(eventually([&] { return !m_app.events_named("pipeline:error").empty(); })) << "the error waited for the microphone";
    EXPECT_TRUE(mic.asked());
    mic.release();
    starting.join();
    EXPECT_TRUE(mic.opened());
    EXPECT_TRUE(mic.stopped()) << "the microphone stayed open for a refused start";
    EXPECT_EQ(event_names(), (std::vector<std::string> {"state:recording", "pipeline:error", "state:idle"}));
    EXPECT_EQ(pipeline->state(), PipelineState::Idle);
}

// Whatever throws during the set-up reaches the caller (who logs it) while the microphone is
// still opening; the program goes on, the microphone is closed and the pipeline is idle again.
TEST_F(DictationTest, ASetUpThatThrowsLeavesNoMicrophoneOpenAndTheProgramRunning)
{
    HeldMicrophone mic(*file_starter(m_dir / "speech.wav", {.real_time = true, .on_end = {}}));
    auto pipeline = PipelineHandle::create(m_app, m_app.state().http, m_runtime->executor(), m_runtime->blocking_pool(),
        {.start_capture = mic.starter(),
            .read_config = [this] { return m_config; },
            .create_stt_provider = [](std::string_view, std::optional<stt::WhisperPreset>) -> std::expected<std::unique_ptr<stt::SttProvider>, AppError> {
                // An exception instead of an error value: it leaves through start() and
                // run_coroutine, and no pipeline:error stands for it.
                throw std::runtime_error("provider factory broke");
            }});
    // The main thread is blocked in start(), which waits for the microphone even after the throw,
    // so another thread has to release it.
    std::jthread releaser([&] {
        eventually([&] { return mic.asked(); });
        std::this_thread::sleep_for(200ms); // the set-up throws first
        mic.release();
    });
    EXPECT_THROW(run(pipeline->start()), std::runtime_error);
    // The microphone's answers are read once the thread that releases it is done.
    releaser.join();
    EXPECT_TRUE(mic.opened());
    EXPECT_TRUE(mic.stopped()) << "the microphone stayed open after the start threw";
    EXPECT_EQ(pipeline->state(), PipelineState::Idle);
}

// The user aborts while the microphone is still opening and it then fails: the dictation ended
// at the abort, so no capture error is told.
TEST_F(DictationTest, AMicrophoneThatFailsAfterAnAbortTellsNoError)
{
    HeldMicrophone mic(*file_starter(m_dir / "speech.wav", {.real_time = true, .on_end = {}}));
    auto pipeline = PipelineHandle::create(m_app, m_app.state().http, m_runtime->executor(), m_runtime->blocking_pool(),
        {.start_capture = mic.starter(), .read_config = [this] { return m_config; }});
    std::jthread starting([&] { run(pipeline->start()); });
    // Makes sure that the abort falls into the opening: the starter has been called and is waiting
    // for its release.
    ASSERT_TRUE(eventually([&] { return mic.asked(); }));
    pipeline->abort();
    // Released as a failure after the abort, so the capture error reaches a dictation that has
    // already ended.
    mic.release(true);
    starting.join();
    EXPECT_TRUE(m_app.events_named("pipeline:error").empty());
    EXPECT_EQ(pipeline->state(), PipelineState::Idle);
}

TEST_F(DictationTest, ARefusedKeyEndsTheDictationWithoutOutput)
{
    // The status decides: a 401 becomes the code for an invalid key, whatever the body says.
    m_speech.enqueue(ScriptedResponse::text(401, "invalid api key"));
    auto pipeline = make_pipeline();
    run(pipeline->start());
    let_audio_flow();
    run(pipeline->stop());
    auto errors = m_app.events_named("pipeline:error");
    ASSERT_EQ(errors.size(), 1u);
    // Compared as JSON text, so the null details and the order of the keys count too.
    EXPECT_EQ(errors[0].payload.dump(), R"({"code":"stt_invalid_key","details":null,"retry_count":0})");
    EXPECT_EQ(event_names().back(), "state:idle");
    EXPECT_TRUE(m_delivered.texts.empty());
    EXPECT_TRUE(history().empty());
}

TEST_F(DictationTest, NoSpeechIsReportedAndNothingIsKept)
{
    // The provider trims the blanks away and an empty transcript is left, which is reported as no
    // speech: there is no stt:final and the output step is not reached.
    m_speech.enqueue(transcript("   "));
    auto pipeline = make_pipeline();
    run(pipeline->start());
    let_audio_flow();
    run(pipeline->stop());
    EXPECT_EQ(event_names(), (std::vector<std::string> {"state:recording", "state:transcribing", "pipeline:error", "state:idle"}));
    EXPECT_EQ(m_app.events_named("pipeline:error")[0].payload["code"], "stt_no_speech_detected");
    EXPECT_TRUE(history().empty());
}

// A recording whose peak stays under -50 dBFS (a muted or wrong microphone) is told as silent and
// never goes to the service; a quiet one above the floor is transcribed as usual.
TEST_F(DictationTest, ASilentRecordingEndsAudioSilentWithoutARequestToTheService)
{
    // With full scale at 32768, -50 dBFS is 32768 × 10^(-50/20), about 104. A peak of 100 lies
    // just under that floor and one of 120 just over it.
    struct Case {
        char const* name;
        double amplitude;
        bool silent;
    } const cases[] = {
        {"digital silence", 0, true},
        {"a hiss just under the floor", 100, true},
        {"a quiet voice just over the floor", 120, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_app.clear();
        m_delivered.texts.clear();
        // The silent cases expect an empty history, so rows of an earlier case have to go.
        ASSERT_TRUE(m_app.state().history->clear());
        test::write_tone_wav(m_dir / "speech.wav", 1000, 440, c.amplitude);
        // The server stays the same for the whole loop, so requests are compared with the count
        // before the case.
        auto const requests_before = m_speech.requests().size();
        // An answer is queued just where a request is expected; one left over from a silent case
        // would be taken by the next.
        if (!c.silent)
            m_speech.enqueue(transcript("quiet words"));
        auto pipeline = make_pipeline();
        run(pipeline->start());
        let_audio_flow();
        run(pipeline->stop());

        auto errors = m_app.events_named("pipeline:error");
        if (c.silent) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].payload.dump(), R"({"code":"audio_silent","details":null,"retry_count":0})");
            EXPECT_EQ(event_names(), (std::vector<std::string> {"state:recording", "state:transcribing", "pipeline:error", "state:idle"}));
            EXPECT_EQ(m_speech.requests().size(), requests_before) << "nothing went to the speech service";
            EXPECT_TRUE(m_delivered.texts.empty());
            EXPECT_TRUE(history().empty());
            // The tray says it until the next dictation.
            EXPECT_EQ(pipeline->microphone_notice(), MicrophoneNotice::Silent);
            // Starting is enough to clear the notice; the dictation need not find a voice first.
            run(pipeline->start());
            EXPECT_EQ(pipeline->microphone_notice(), MicrophoneNotice::None) << "a new dictation keeps the old notice";
            // Ends the extra recording, so the pipeline is idle for the check below and the next
            // case starts clean.
            pipeline->abort();
        } else {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(m_speech.requests().size(), requests_before + 1);
            EXPECT_EQ(m_delivered.texts, std::vector<std::string> {"quiet words"});
            EXPECT_EQ(pipeline->microphone_notice(), MicrophoneNotice::None);
        }
        EXPECT_EQ(pipeline->state(), PipelineState::Idle);
    }
}

TEST_F(DictationTest, PolishingStreamsPiecesAndDeliversThePolishedText)
{
    m_config.polish_enabled = true;
    m_speech.enqueue(transcript("um hello there"));
    // Two pieces, hence two llm:chunk events; the output gets them joined, after the stream has
    // ended.
    m_chat.enqueue(sse({"Hello", " there."}));
    auto pipeline = make_pipeline();
    run(pipeline->start());
    let_audio_flow();
    run(pipeline->stop());
    EXPECT_EQ(event_names(), (std::vector<std::string> {"state:recording", "state:transcribing", "stt:final", "state:polishing", "llm:chunk",
                                 "llm:chunk", "state:outputting", "pipeline:target_app", "pipeline:timing", "state:idle"}));
    EXPECT_EQ(m_delivered.texts, std::vector<std::string> {"Hello there."});
    // The history keeps both versions: the words as heard, and the text that was typed.
    EXPECT_EQ(history().at(0).raw_text, "um hello there");
    EXPECT_EQ(history().at(0).polished_text, "Hello there.");
    auto request = Json::parse(m_chat.requests().at(0).body);
    EXPECT_NE(request["messages"][0]["content"].get<std::string>().find("Email"), std::string::npos) << "the prompt knows the target's kind";
}

TEST_F(DictationTest, APolishingFailureDeliversTheRawTranscript)
{
    m_config.polish_enabled = true;
    m_speech.enqueue(transcript("raw words"));
    // The transcript is already there when polishing fails, so the error is told and the dictation
    // goes on to the output with the raw words.
    m_chat.enqueue(ScriptedResponse::text(400, R"({"error":"bad model"})", "application/json"));
    auto pipeline = make_pipeline();
    run(pipeline->start());
    let_audio_flow();
    run(pipeline->stop());
    auto error = m_app.events_named("pipeline:error").at(0).payload;
    EXPECT_EQ(error["code"], "llm_failed");
    EXPECT_EQ(m_delivered.texts, std::vector<std::string> {"raw words"});
    // With no polished text to keep, the row repeats the raw one.
    EXPECT_EQ(history().at(0).polished_text, "raw words");
    EXPECT_TRUE(history().at(0).release_to_text_ms.has_value()) << "the raw transcript still reached the user";
}

TEST_F(DictationTest, APolishedAnswerWithoutTextDeliversTheRawTranscript)
{
    // The service answers, but no piece carries any text: typing nothing would lose the words.
    m_config.polish_enabled = true;
    m_speech.enqueue(transcript("raw words"));
    // An empty piece and one of white space: joined they are still blank, which counts as a failed
    // polishing even though the service answered with success.
    m_chat.enqueue(sse({"", " \n"}));
    auto pipeline = make_pipeline();
    run(pipeline->start());
    let_audio_flow();
    run(pipeline->stop());
    EXPECT_EQ(m_delivered.texts, std::vector<std::string> {"raw words"});
    auto errors = m_app.events_named("pipeline:error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload["code"], "llm_failed");
    EXPECT_EQ(history().at(0).polished_text, "raw words");
}

TEST_F(DictationTest, AFailedDeliveryIsReportedAndStillKeptInTheHistory)
{
    m_fail_output = true;
    m_speech.enqueue(transcript("meant for you"));
    auto pipeline = make_pipeline();
    run(pipeline->start());
    let_audio_flow();
    run(pipeline->stop());
    EXPECT_EQ(m_app.events_named("pipeline:error").at(0).payload,
        "Output failed: Both keyboard (typing broke) and clipboard (no owner) output failed");
    // The row is written although the output failed, so the words can still be found there.
    EXPECT_EQ(history().at(0).polished_text, "meant for you");
    EXPECT_EQ(history().at(0).release_to_text_ms, std::nullopt) << "no text reached the user";
    EXPECT_EQ(pipeline->state(), PipelineState::Idle);
}

// What the windows see of a delivery: the output step says what happened, the pipeline tells it
// in this order, with these payloads.
TEST_F(DictationTest, TheWindowsAreToldHowTheTextWasDelivered)
{
    struct Case {
        std::string name;
        std::string mode;
        // The session reaches the real output step through the recording desktop. No typing path
        // is given with it, so keyboard mode on Wayland ends with the text on the clipboard and a
        // warning.
        platform::SessionKind session;
        std::function<void(test::RecordingDesktop::State&)> arrange;
        std::vector<std::string> events;
        std::optional<std::string> told; // the warning's or the error's payload
    } const cases[] = {
        {"typed", "keyboard", platform::SessionKind::X11, [](auto&) {},
            {"state:recording", "state:transcribing", "stt:final", "state:outputting", "pipeline:target_app", "pipeline:timing", "state:idle"},
            std::nullopt},
        {"pasted", "clipboard", platform::SessionKind::X11, [](auto&) {},
            {"state:recording", "state:transcribing", "stt:final", "state:outputting", "pipeline:target_app", "pipeline:timing", "state:idle"},
            std::nullopt},
        {"typing failed, pasted", "keyboard", platform::SessionKind::X11, [](auto& s) { s.fail_text_at = 0; },
            {"state:recording", "state:transcribing", "stt:final", "state:outputting", "pipeline:warning", "pipeline:target_app", "pipeline:timing",
                "state:idle"},
            R"({"code":"output_fallback_clipboard","details":"Output error: Failed to type text: text refused","retry_count":0})"},
        {"keyboard mode on Wayland", "keyboard", platform::SessionKind::Wayland, [](auto&) {},
            {"state:recording", "state:transcribing", "stt:final", "state:outputting", "pipeline:warning", "pipeline:target_app", "pipeline:timing",
                "state:idle"},
            R"({"code":"output_wayland_unsupported","details":null,"retry_count":0})"},
        {"nothing delivered", "clipboard", platform::SessionKind::X11, [](auto& s) { s.clipboard_set_error = "busy"; },
            {"state:recording", "state:transcribing", "stt:final", "state:outputting", "pipeline:error", "pipeline:recording_kept", "pipeline:timing",
                "state:idle"},
            R"("Output failed: Output error: Failed to set clipboard: busy")"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_app.clear();
        m_config.output_mode = c.mode;
        // A new desktop for each case, made before the pipeline that delivers into it, so that it
        // is destroyed after it.
        test::RecordingDesktop desktop;
        c.arrange(desktop.state());
        m_speech.enqueue(transcript("hello world"));
        auto pipeline = make_pipeline(false, desktop.desktop(c.session));
        run(pipeline->start());
        let_audio_flow();
        run(pipeline->stop());
        EXPECT_EQ(event_names(), c.events);
        if (c.told) {
            // Counted from 0: recording, transcribing, stt:final, outputting, and then the warning
            // or the error at index 4. In the cases that tell nothing, index 4 is
            // pipeline:target_app.
            auto const& told_by = c.events[4]; // the event right after "state:outputting"
            ASSERT_EQ(m_app.events_named(told_by).size(), 1u);
            EXPECT_EQ(m_app.events_named(told_by)[0].payload.dump(), *c.told);
        } else {
            EXPECT_TRUE(m_app.events_named("pipeline:warning").empty());
        }
        auto const& named = m_app.events_named("pipeline:target_app");
        // A delivery that failed reached no program, so none is named.
        EXPECT_EQ(named.size(), c.events[4] == "pipeline:error" ? 0u : 1u);
        if (!named.empty()) {
            EXPECT_EQ(named[0].payload, "thunderbird");
        }
    }
}

// Dictations one after another: the second into the same window is set apart from the first by
// one space, into another window or after a failure it is not; a window of Sayo's own gets
// nothing typed, the history keeps the text, and what went before stays the one to continue.
TEST_F(DictationTest, TheNextDictationIntoTheSameWindowStartsWithASpaceAndSayosOwnWindowGetsNothing)
{
    using app_detector::AppType;
    using platform::WindowOwner;
    app_detector::TargetApp const notes {"mousepad", "Notes", AppType::General, 0x1a00007, WindowOwner::OtherProcess};
    app_detector::TargetApp const mail {"thunderbird", "Inbox", AppType::Email, 0x2c00003, WindowOwner::OtherProcess};
    // The same program without a window id. Two such targets cannot be known to be one window, so
    // its second dictation gets no space.
    app_detector::TargetApp const unnamed {"mousepad", "Notes", AppType::General, 0, WindowOwner::OtherProcess};
    app_detector::TargetApp const own {"sayo", "Sayo от Nolvik", AppType::General, 0x3e00004, WindowOwner::ThisProcess};
    // Traced through: the comma of ", and more." needs no space before it; Sayo's own window
    // leaves that text the last delivery, so "Still here" gets a space. "back" follows a delivery
    // into the mail window and gets none. "lost" is given a space but fails, which forgets the
    // last delivery, so the text after it starts bare.
    struct Step {
        app_detector::TargetApp focus;
        std::string said;
        bool fail_output;
        std::optional<std::string> typed; // nullopt: nothing reached the output step
    } const steps[] = {
        {notes, "Let it be", false, "Let it be"},
        {notes, "that's fine", false, " that's fine"},
        {notes, ", and more.", false, ", and more."},
        {own, "Проверка связи", false, std::nullopt},
        {notes, "Still here", false, " Still here"},
        {mail, "Привет", false, "Привет"},
        {notes, "back", false, "back"},
        {notes, "lost", true, " lost"},
        {notes, "after the failure", false, "after the failure"},
        {unnamed, "first", false, "first"},
        {unnamed, "second", false, "second"},
    };
    // One pipeline for the whole sequence, since it is the pipeline that remembers the last
    // delivery from one dictation to the next.
    auto pipeline = make_pipeline();
    std::size_t warnings = 0;
    for (auto const& step : steps) {
        SCOPED_TRACE(step.said);
        focus(step.focus);
        m_fail_output = step.fail_output;
        m_speech.enqueue(transcript(step.said));
        // The texts add up over the steps, so a step is judged by whether it added one.
        auto const before = m_delivered.texts.size();
        run(pipeline->start());
        let_audio_flow();
        run(pipeline->stop());
        ASSERT_EQ(pipeline->state(), PipelineState::Idle);
        if (step.typed && !step.fail_output) {
            ASSERT_EQ(m_delivered.texts.size(), before + 1);
            EXPECT_EQ(m_delivered.texts.back(), *step.typed);
        } else {
            EXPECT_EQ(m_delivered.texts.size(), before);
        }
        // The warnings add up as well; their number after the previous step shows whether this one
        // added its own.
        auto const& told = m_app.events_named("pipeline:warning");
        if (step.focus.owner == WindowOwner::ThisProcess) {
            ASSERT_EQ(told.size(), warnings + 1);
            EXPECT_EQ(told.back().payload.dump(), R"({"code":"output_own_window","details":null,"retry_count":0})");
        }
        warnings = told.size();
        // The separating space belongs to the delivery: " that's fine" is typed, "that's fine" is
        // kept.
        EXPECT_EQ(history().at(0).polished_text, step.said) << "the history keeps the words as said";
    }
    // The step into Sayo's own window and the failed one have their rows too.
    EXPECT_EQ(history().size(), std::size(steps));
}

// A program that quit leaves its window id to the next one (an X server reuses ids): the next
// dictation into that id continues the last one only when the window is still the same process's.
TEST_F(DictationTest, TheNextDictationIntoAWindowIdNowOfAnotherProgramStartsWithoutASpace)
{
    using app_detector::AppType;
    using platform::WindowOwner;
    // The last value is the process id. The other targets below share the window id 0x200000 and
    // differ in that process; the third case is the same program started again, with 4300 in place
    // of 4100.
    app_detector::TargetApp const terminal {"xterm", "bash", AppType::General, 0x200000, WindowOwner::OtherProcess, 4100};
    struct Case {
        app_detector::TargetApp next;
        std::string typed;
    } const cases[] = {
        {terminal, " that's fine"},
        {{"mousepad", "Untitled", AppType::General, 0x200000, WindowOwner::OtherProcess, 4200}, "that's fine"},
        {{"xterm", "bash", AppType::General, 0x200000, WindowOwner::OtherProcess, 4300}, "that's fine"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.next.process_id);
        m_delivered.texts.clear();
        // A new pipeline for each case forgets the deliveries of the case before; otherwise "Let
        // it be" itself could get a space.
        auto pipeline = make_pipeline();
        // Two dictations in a row: the first into the terminal, the second into whatever holds
        // that window id now.
        for (auto const& [into, said] : {std::pair {terminal, "Let it be"}, std::pair {c.next, "that's fine"}}) {
            focus(into);
            m_speech.enqueue(transcript(said));
            run(pipeline->start());
            let_audio_flow();
            run(pipeline->stop());
        }
        EXPECT_EQ(m_delivered.texts, (std::vector<std::string> {"Let it be", c.typed}));
    }
}

// The window that counts is the one in front when the text goes out: the focus may move while
// the words are being transcribed, towards Sayo's window or away from it.
TEST_F(DictationTest, WhetherSayosOwnWindowIsInFrontIsAskedWhenTheTextGoesOut)
{
    using app_detector::AppType;
    using platform::WindowOwner;
    app_detector::TargetApp const notes {"mousepad", "Notes", AppType::General, 0x1a00007, WindowOwner::OtherProcess};
    app_detector::TargetApp const own {"sayo", "Sayo от Nolvik", AppType::General, 0x3e00004, WindowOwner::ThisProcess};
    struct Case {
        app_detector::TargetApp at_start;
        app_detector::TargetApp at_output;
        std::vector<std::string> typed;
    } const cases[] = {
        {notes, own, {}},
        {own, notes, {"moved away"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.at_start.app_name);
        m_app.clear();
        m_delivered.texts.clear();
        m_speech.enqueue(transcript("moved away"));
        auto pipeline = make_pipeline();
        focus(c.at_start);
        run(pipeline->start());
        let_audio_flow();
        // Moved between the recording and stop(), whose output step asks for the foreground again;
        // the answer given at the start is used for the history.
        focus(c.at_output);
        run(pipeline->stop());
        EXPECT_EQ(m_delivered.texts, c.typed);
        // Sayo's own window at the output costs one warning; having been in front at the start
        // costs none.
        EXPECT_EQ(m_app.events_named("pipeline:warning").size(), c.typed.empty() ? 1u : 0u);
        EXPECT_EQ(history().at(0).app_name, c.at_start.app_name) << "the history names the program the dictation began in";
    }
}

// With the real output step: in front of Sayo's own window nothing is typed, nothing is put on
// the clipboard and no paste shortcut is sent, in every mode; the user's clipboard stays theirs.
TEST_F(DictationTest, SayosOwnWindowGetsNoKeysNoClipboardAndNoPasteInAnyMode)
{
    using app_detector::AppType;
    using platform::WindowOwner;
    app_detector::TargetApp const notes {"mousepad", "Notes", AppType::General, 0x1a00007, WindowOwner::OtherProcess};
    app_detector::TargetApp const own {"sayo", "Sayo от Nolvik", AppType::General, 0x3e00004, WindowOwner::ThisProcess};
    struct Case {
        std::string mode;
        platform::SessionKind session;
        app_detector::TargetApp focus;
        // Whether the desktop recorded an action at all. On Wayland that is setting the clipboard,
        // since no typing path is given.
        bool reaches_the_desktop;
    } const cases[] = {
        {"keyboard", platform::SessionKind::X11, own, false},
        {"clipboard", platform::SessionKind::X11, own, false},
        {"keyboard", platform::SessionKind::Wayland, own, false},
        // The same dictations into another program do reach the desktop.
        {"keyboard", platform::SessionKind::X11, notes, true},
        {"clipboard", platform::SessionKind::X11, notes, true},
        {"keyboard", platform::SessionKind::Wayland, notes, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.mode + (c.session == platform::SessionKind::X11 ? " on X11 into " : " on Wayland into ") + c.focus.app_name);
        m_app.clear();
        m_config.output_mode = c.mode;
        test::RecordingDesktop desktop;
        // Placed before the dictation, so an unchanged clipboard can be told from one that was
        // emptied.
        desktop.state().clipboard = "мой буфер";
        focus(c.focus);
        m_speech.enqueue(transcript("hello world"));
        auto pipeline = make_pipeline(false, desktop.desktop(c.session));
        run(pipeline->start());
        let_audio_flow();
        run(pipeline->stop());
        EXPECT_EQ(!desktop.actions().empty(), c.reaches_the_desktop) << testing::PrintToString(desktop.actions());
        if (!c.reaches_the_desktop) {
            EXPECT_EQ(desktop.clipboard(), "мой буфер");
            EXPECT_EQ(history().at(0).polished_text, "hello world");
        }
    }
}

TEST_F(DictationTest, AbortWhileRecordingLeavesNothingBehind)
{
    // At real-time pace the file is still playing when the abort comes, so the recording is cut
    // off and not merely finished.
    auto pipeline = make_pipeline(true);
    run(pipeline->start());
    pipeline->abort();
    // A stop after the abort finds nothing to finish: it announces no transcribing and no second
    // idle.
    run(pipeline->stop());
    EXPECT_EQ(event_names(), (std::vector<std::string> {"state:recording", "state:idle"}));
    // Gives an upload that was wrongly started the time to reach the server before its requests
    // are counted.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(m_speech.requests().empty()) << "an aborted recording is never uploaded";
    EXPECT_TRUE(history().empty());
}

TEST_F(DictationTest, AbortWhileTranscribingDropsTheLateTranscript)
{
    m_speech.enqueue(transcript("too late").delay_headers(400ms));
    auto pipeline = make_pipeline();
    run(pipeline->start());
    let_audio_flow();
    // The main thread is inside stop(), so the abort needs a thread of its own. Waiting for the
    // request puts it into the transcription, before the answer delayed by 400 ms.
    std::jthread aborter([&] {
        m_speech.wait_for_requests(1, 5s);
        pipeline->abort();
    });
    run(pipeline->stop());
    aborter.join();
    // The one idle comes from the abort; the late transcript adds neither an stt:final nor another
    // state.
    EXPECT_EQ(event_names(), (std::vector<std::string> {"state:recording", "state:transcribing", "state:idle"}));
    EXPECT_TRUE(m_delivered.texts.empty());
    EXPECT_TRUE(history().empty());
}

TEST_F(DictationTest, AbortWhilePolishingSkipsOutputButKeepsTheRawText)
{
    m_config.polish_enabled = true;
    m_speech.enqueue(transcript("spoken"));
    m_chat.enqueue(sse({"Polished."}).delay_headers(400ms));
    auto pipeline = make_pipeline();
    run(pipeline->start());
    let_audio_flow();
    std::jthread aborter([&] {
        m_chat.wait_for_requests(1, 5s);
        pipeline->abort();
    });
    run(pipeline->stop());
    aborter.join();
    // The first idle is the abort's. The finish sequence is still waiting for the chat service
    // then, so the late piece, the timing and its own closing idle follow.
    EXPECT_EQ(event_names(), (std::vector<std::string> {"state:recording", "state:transcribing", "stt:final", "state:polishing", "state:idle",
                                 "llm:chunk", "pipeline:timing", "state:idle"}));
    EXPECT_TRUE(m_delivered.texts.empty());
    // The polished answer came after the abort and is dropped; the row gets the raw words in its
    // place.
    EXPECT_EQ(history().at(0).polished_text, "spoken");
    EXPECT_EQ(history().at(0).release_to_text_ms, std::nullopt) << "an aborted dictation delivered nothing";
}

// The window the text would go into is asked for right before the text goes out; an abort
// that comes while that answer is awaited skips the output as one during polishing does.
TEST_F(DictationTest, AbortWhileTheTargetWindowIsAskedForSkipsOutputButKeepsTheRawText)
{
    m_speech.enqueue(transcript("not wanted"));
    std::promise<void> asked;
    std::promise<void> answer;
    // Shared, so that the hook can wait on it through a const reference or more than once; a plain
    // future gives up its value once.
    auto answered = answer.get_future().share();
    std::atomic<bool> held {false};
    // Uses m_pipeline because the pipeline is made further down, and its services already carry
    // this hook.
    m_on_detect = [&] {
        auto pipeline = m_pipeline.lock();
        // Queries made before the output, such as the one at the start, pass straight through. The
        // exchange lets one query be held: a second set_value() on the same promise would throw.
        if (!pipeline || pipeline->state() != PipelineState::Outputting || held.exchange(true))
            return;
        asked.set_value();
        // The limit lets the test run to its end, even when no answer comes.
        answered.wait_for(5s);
    };
    auto pipeline = make_pipeline();
    run(pipeline->start());
    let_audio_flow();
    // The future is moved into the thread. If the foreground is not asked for within 5 seconds,
    // nothing is aborted and the check of held below fails with its own message.
    std::jthread aborter([&, reached = asked.get_future()] {
        if (reached.wait_for(5s) == std::future_status::ready)
            pipeline->abort();
        // Given after the abort, so the pipeline gets its target back when the dictation has
        // already been given up.
        answer.set_value();
    });
    run(pipeline->stop());
    aborter.join();
    ASSERT_TRUE(held.load()) << "the foreground was not asked for when the text went out";
    EXPECT_TRUE(m_delivered.texts.empty()) << "the aborted dictation was typed";
    EXPECT_EQ(pipeline->state(), PipelineState::Idle);
    EXPECT_EQ(history().at(0).polished_text, "not wanted");
    EXPECT_EQ(history().at(0).release_to_text_ms, std::nullopt) << "an aborted dictation delivered nothing";
}

// An abort while polishing, then the hotkey again: the late answer of the aborted dictation
// must neither be typed into the new recording nor end it.
TEST_F(DictationTest, ALateAnswerOfAnAbortedDictationLeavesTheNextOneAlone)
{
    m_config.polish_enabled = true;
    m_speech.enqueue(transcript("first words"));
    m_speech.enqueue(transcript("second words"));
    m_chat.enqueue(sse({"Old answer."}).delay_headers(600ms));
    m_chat.enqueue(sse({"New answer."}));
    // At real-time pace the second recording is still running when the first one's answer arrives,
    // 600 ms after its request.
    auto pipeline = make_pipeline(true);
    run(pipeline->start());
    let_audio_flow();
    // The first dictation's finish runs beside the test, which aborts it and starts the next one
    // meanwhile.
    std::jthread first_stop([&] { run(pipeline->stop()); });
    // From here on the first dictation is in its polishing, with its transcript already taken; an
    // abort before that would leave no raw text to keep.
    ASSERT_TRUE(m_chat.wait_for_requests(1, 5s));
    pipeline->abort();
    run(pipeline->start());
    ASSERT_EQ(pipeline->state(), PipelineState::Recording);
    first_stop.join(); // the old finish sequence has seen its late answer by now

    EXPECT_TRUE(m_delivered.texts.empty()) << "the aborted answer was delivered into the new recording";
    EXPECT_EQ(pipeline->state(), PipelineState::Recording) << "the aborted dictation changed the new one's state";
    // The event list is checked as well as the state: a late idle would mislead the windows even
    // if the pipeline itself went on recording.
    EXPECT_EQ(m_app.events_named("pipeline:state").back().payload, "recording");

    let_audio_flow();
    run(pipeline->stop());
    EXPECT_EQ(m_delivered.texts, std::vector<std::string> {"New answer."}) << "the new dictation still works to its end";
    EXPECT_EQ(m_speech.requests().size(), 2u);
    EXPECT_EQ(pipeline->state(), PipelineState::Idle);
    auto rows = history();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].polished_text, "New answer.");
    EXPECT_EQ(rows[1].polished_text, "first words") << "the aborted dictation keeps its raw text";
}

TEST_F(DictationTest, TwoQuickStartsRecordOnce)
{
    m_speech.enqueue(transcript("once"));
    auto pipeline = make_pipeline(true);
    // The && runs both starts together and waits for both. The lambda object lives until run() has
    // returned, so its captured pipeline stays valid for the coroutine.
    run([pipeline]() -> asio::awaitable<void> { co_await (pipeline->start() && pipeline->start()); }());
    // The start that came second announces nothing and opens no recording of its own.
    EXPECT_EQ(m_app.events_named("pipeline:state").size(), 1u);
    let_audio_flow();
    run(pipeline->stop());
    EXPECT_EQ(m_speech.requests().size(), 1u);
}

namespace {

// A result message as the streaming service sends it, with the words in the first alternative.
// With is_final false they are a guess that a later message replaces.
std::string deepgram_result(std::string const& transcript, bool is_final)
{
    return Json {{"type", "Results"}, {"is_final", is_final}, {"channel", {{"alternatives", {{{"transcript", transcript}, {"confidence", 0.9}}}}}}}.dump();
}

// The same dictations with a streaming service: a scripted Deepgram over TLS with a test CA.
class StreamingDictationTest : public DictationTest {
protected:
    // The base goes first: it creates the configuration that is changed here and the directory
    // that takes the certificates.
    void SetUp() override
    {
        DictationTest::SetUp();
        m_tls = test::make_test_tls(m_dir.path());
        // OpenSSL reads its default certificates from this file, so the client accepts the test
        // server's certificate.
        setenv("SSL_CERT_FILE", m_tls.ca_cert.c_str(), 1);
        m_config.stt_provider = "deepgram";
        m_config.stt_api_key = "dg-key";
    }
    // Clears the origin for serve() as well, so a test need not do it, and leaves the base's
    // variable to the base.
    void TearDown() override
    {
        unsetenv("SSL_CERT_FILE");
        unsetenv("SAYO_DEEPGRAM_WS_ORIGIN");
        DictationTest::TearDown();
    }
    // Directs the provider's connection to this server; tests call it before they start the
    // dictation.
    void serve(test::WsServer const& server) { setenv("SAYO_DEEPGRAM_WS_ORIGIN", server.origin().c_str(), 1); }

    test::TestTls m_tls;
};

}

TEST_F(StreamingDictationTest, FinalSegmentsAccumulateWithASpaceAfterEach)
{
    test::WsServer server(m_tls, [](test::WsSession& s) {
        // Waits for three messages first, so the results come while the client is streaming and
        // not before it has sent anything.
        for (int i = 0; i < 3; ++i)
            s.receive();
        // Shown as a partial and not kept: "hel" must not turn up in front of "hello".
        s.send_text(deepgram_result("hel", false));
        s.send_text(deepgram_result("hello", true));
        s.send_text(deepgram_result("world", true));
        // Keeps the connection open until the client ends it, so the test sees a normal end and
        // not a dropped connection.
        s.receive_until_close();
    });
    serve(server);
    auto pipeline = make_pipeline();
    run(pipeline->start());
    let_audio_flow();
    run(pipeline->stop());

    EXPECT_EQ(m_app.events_named("stt:partial").at(0).payload, "hel");
    auto finals = m_app.events_named("stt:final");
    ASSERT_EQ(finals.size(), 2u);
    // Each final event carries the whole text so far, not the new segment: first "hello ", then
    // "hello world ". The space after the last segment is trimmed before the delivery.
    EXPECT_EQ(finals[0].payload, "hello ");
    EXPECT_EQ(finals[1].payload, "hello world ");
    EXPECT_EQ(m_delivered.texts, std::vector<std::string> {"hello world"});
    EXPECT_EQ(history().at(0).raw_text, "hello world");
}

TEST_F(StreamingDictationTest, AnErrorFromTheServiceIsReportedAtOnceAndEndsTheDictationAtStop)
{
    test::WsServer server(m_tls, [](test::WsSession& s) {
        s.receive();
        s.send_text(R"({"type":"Error","message":"model not found"})");
        s.receive_until_close();
    });
    serve(server);
    // At real-time pace the recording is still going when the service's error arrives.
    auto pipeline = make_pipeline(true);
    run(pipeline->start());
    // The error comes while the recording runs, so it is polled for, up to 10 seconds, instead of
    // being read after stop().
    auto until = std::chrono::steady_clock::now() + 10s;
    while (m_app.events_named("pipeline:error").empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    auto errors = m_app.events_named("pipeline:error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload.dump(), R"({"code":"stt_failed","details":"model not found","retry_count":0})");
    EXPECT_EQ(pipeline->state(), PipelineState::Recording) << "the recording goes on until the user stops it";

    // stop() finds the stored error and ends the dictation with it: idle, no text and no history
    // row.
    run(pipeline->stop());
    EXPECT_EQ(event_names().back(), "state:idle");
    EXPECT_EQ(m_app.events_named("pipeline:error").size(), 1u) << "the stored error is not reported twice";
    EXPECT_TRUE(m_delivered.texts.empty());
    EXPECT_TRUE(history().empty());
}
