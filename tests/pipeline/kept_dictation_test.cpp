// Failed dictations keep their recording, and a kept recording is transcribed again later: the
// real pipeline and speech provider against local servers, a WAV file as the microphone.
#include "audio/wav.hpp"
#include "core/runtime.hpp"
#include "net/http_client.hpp"
#include "pipeline/pipeline_handle.hpp"
#include "recordings/kept_store.hpp"
#include "recordings/retry.hpp"
#include "storage/config_manager.hpp"
#include "storage/dictionary_store.hpp"
#include "storage/history_store.hpp"
#include "stt/whisper_compat.hpp"
#include "support/http_server.hpp"
#include "support/recording_app.hpp"
#include "support/run_coroutine.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tls.hpp"
#include "support/tone_wav.hpp"
#include "support/ws_server.hpp"

#include <arpa/inet.h>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace sayo;
using namespace sayo::pipeline;
using namespace std::chrono_literals;
using test::ScriptedResponse;
using Json = nlohmann::ordered_json;

namespace {

ScriptedResponse transcript(std::string text)
{
    return ScriptedResponse::text(200, Json {{"text", text}}.dump(), "application/json");
}

// One message in the shape the streaming provider reads. The extra pair of braces after
// "alternatives" makes it an array holding one object; with one pair fewer it would turn into a
// plain object.
std::string deepgram_result(std::string const& text, bool is_final)
{
    return Json {{"type", "Results"}, {"is_final", is_final}, {"channel", {{"alternatives", {{{"transcript", text}, {"confidence", 0.9}}}}}}}.dump();
}

// A port on 127.0.0.1 that nothing listens on: bound once to learn a free number, then closed.
std::uint16_t closed_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A provider that claims a shorter limit on its last answer than it keeps: what the finish
// sequence meets when a provider overruns its own limits.
class OverrunningProvider final : public stt::SttProvider {
public:
    // Owns the wrapped provider and forwards each call to it. The claimed time is used in
    // finalize_limit() alone, so the wrapped provider still works with its own, longer timeouts.
    OverrunningProvider(std::unique_ptr<stt::SttProvider> inner, std::chrono::milliseconds claimed) : m_inner(std::move(inner)), m_claimed(claimed) {}

    stt::SttResult<void> connect(stt::SttConfig config) override { return m_inner->connect(std::move(config)); }
    stt::SttResult<void> send_audio(std::span<std::uint8_t const> pcm) override { return m_inner->send_audio(pcm); }
    stt::SttResult<std::optional<stt::SttEvent>> recv() override { return m_inner->recv(); }
    asio::awaitable<void> event_ready() override { return m_inner->event_ready(); }
    std::optional<RecvResult> try_recv() override { return m_inner->try_recv(); }
    stt::SttResult<std::optional<std::string>> finalize() override { return m_inner->finalize(); }
    std::chrono::milliseconds finalize_limit() const override { return m_claimed; }
    std::string name() const override { return m_inner->name(); }

private:
    std::unique_ptr<stt::SttProvider> m_inner;
    std::chrono::milliseconds m_claimed;
};

// Records every event and, at each "pipeline:error", how many complete kept recordings the data
// directory already held: the recording must be on disk before the failure is told.
class KeepWatchingApp final : public AppHandle {
public:
    explicit KeepWatchingApp(std::filesystem::path dir) : m_dir(std::move(dir)) {}

    // The directory is looked at before the event is passed on, so a test that finds the error in
    // the recorder also finds its count in kept_at_error().
    void emit(std::string_view event, nlohmann::ordered_json const& payload) override
    {
        if (event == "pipeline:error") {
            auto listed = recordings::KeptStore(m_dir).list();
            std::lock_guard lock(m_mutex);
            // A directory that can't be listed counts as zero recordings, which fails the tests
            // that expect one.
            m_kept_at_error.push_back(listed ? listed->size() : 0);
        }
        m_recorder.emit(event, payload);
    }
    void set_tray_tooltip(std::string const& text) override { m_recorder.set_tray_tooltip(text); }
    void refresh_tray_labels() override { m_recorder.refresh_tray_labels(); }
    ManagedState const& state() const override { return m_recorder.state(); }

    test::RecordingApp& recorder() { return m_recorder; }
    test::RecordingApp const& recorder() const { return m_recorder; }
    std::vector<std::size_t> kept_at_error() const
    {
        // Returns a copy made under the lock, because events may be emitted from the runtime's
        // threads while the test reads.
        std::lock_guard lock(m_mutex);
        return m_kept_at_error;
    }

private:
    std::filesystem::path m_dir;
    test::RecordingApp m_recorder;
    mutable std::mutex m_mutex;
    std::vector<std::size_t> m_kept_at_error;
};

// One data directory with its stores, a scripted speech service and a pipeline that records a
// one-second WAV file; a fresh one per case.
class Rig {
public:
    // Builds the state a running application would have, on a temporary directory: settings,
    // history, dictionary and HTTP client are the real ones, while the speech service is a local
    // server.
    Rig()
    {
        // This has to come before the settings are read: the assignment at the end of the
        // constructor replaces m_config whole, including the address this call writes into it.
        serve_speech_at(m_speech.url("/v1"));
        test::write_tone_wav(m_dir / "speech.wav", 1000, 440);
        // The expected bytes come from the very file the pipeline will record, so a kept recording
        // can be compared with them byte for byte.
        m_samples = *audio::read_pipeline_wav(m_dir / "speech.wav");

        auto& s = m_app.recorder().mutable_state();
        s.runtime = m_runtime;
        s.stores = std::make_shared<storage::StoreService>(m_dir.path());
        // The function holds its own reference to the store service, so the manager can open the
        // settings whenever it needs them.
        s.config = std::make_shared<storage::ConfigManager>([stores = s.stores] { return stores->open("settings.json"); });
        s.history = std::move(*storage::HistoryStore::open(m_dir / "sayo.db"));
        s.dictionary = std::move(*storage::DictionaryStore::open(m_dir / "sayo.db"));
        s.http = std::make_shared<net::HttpClient>();

        auto stored = s.config->get();
        // The tests look for this exact text in events and reasons to prove that the key was cut
        // out.
        stored.stt_custom_api_key = "cloud-key";
        EXPECT_TRUE(s.config->update(stored));
        m_config = s.config->get();
    }
    // The variable belongs to the whole process; left set, it would point a later test at a server
    // that is gone.
    ~Rig() { unsetenv("SAYO_CLOUD_BASE_URL"); }
    // The pipeline's callbacks hold a pointer to this object, so a copy would leave them working
    // on the original.
    Rig(Rig const&) = delete;
    Rig& operator=(Rig const&) = delete;

    // The vendor's cloud, where the pinned settings send the speech.
    void serve_speech_at(std::string const& base_url)
    {
        setenv("SAYO_CLOUD_BASE_URL", base_url.c_str(), 1);
        m_config.stt_custom_base_url = base_url;
    }

    // The pipeline is the real one with its surroundings replaced: microphone, settings, target
    // window, selected text and output. With `real_time` the file plays at the speed of speech,
    // which gives a test time to act during the recording; otherwise it is delivered without that
    // pacing.
    std::shared_ptr<PipelineHandle> make_pipeline(bool real_time = false)
    {
        PipelineServices services;
        services.start_capture = *file_starter(m_dir / "speech.wav", {.real_time = real_time, .on_end = {}});
        // Settings are fetched when the pipeline asks for them, so a test may still change
        // m_config after creating the pipeline.
        services.read_config = [this] { return m_config; };
        services.detect_target_app = [] { return app_detector::TargetApp {"thunderbird", "Inbox", app_detector::AppType::Email}; };
        // Calling an empty std::function would throw, so without a capture set by the test this
        // answers that nothing is selected.
        services.capture_selected_text = [this] { return m_capture_selected ? m_capture_selected() : std::optional<std::string>(); };
        services.output_text = [this](std::string text, storage::AppConfig) -> asio::awaitable<std::expected<output::Delivery, std::string>> {
            // The text isn't added to m_delivered on this path, so that list holds just what
            // reached the user.
            if (m_fail_output)
                co_return std::unexpected(std::string("Both keyboard (typing broke) and clipboard (no owner) output failed"));
            m_delivered.push_back(text);
            co_return output::Delivery {output::DeliveryMethod::Typed, std::nullopt};
        };
        // Decided when the pipeline is created, so the timeout must be set before. m_claimed_limit
        // is looked at only inside this factory and has no effect without a request timeout.
        if (m_request_timeout) {
            services.create_stt_provider = [this](std::string_view, std::optional<stt::WhisperPreset> preset)
                -> std::expected<std::unique_ptr<stt::SttProvider>, AppError> {
                // The provider's name is ignored and the preset is used unchecked, so this factory
                // suits the batch service and not a streaming one.
                auto provider = std::make_unique<stt::WhisperCompatProvider>(*preset, *m_app.state().http, *m_request_timeout);
                if (m_claimed_limit)
                    return std::make_unique<OverrunningProvider>(std::move(provider), *m_claimed_limit);
                return provider;
            };
        }
        auto pipeline = PipelineHandle::create(m_app, m_app.state().http, m_runtime->executor(), m_runtime->blocking_pool(), std::move(services));
        m_pipeline = pipeline;
        return pipeline;
    }

    // One complete dictation on the calling thread. The pipeline is idle again when stop() has
    // finished, so the caller can check events, history and kept recordings without waiting.
    void dictate()
    {
        auto pipeline = make_pipeline();
        run(pipeline->start());
        std::this_thread::sleep_for(150ms); // the file's chunks reach the STT task
        run(pipeline->stop());
        EXPECT_EQ(pipeline->state(), PipelineState::Idle);
    }

    // Blocks the test's thread while the work runs on the runtime's executor, for at most 60 s.
    template<typename T>
    T run(asio::awaitable<T> work) { return test::run_coroutine(m_runtime->executor(), std::move(work), 60s); }

    // A new store reads the directory at each call, so this shows what is on disk and not what the
    // pipeline remembers. A failed listing looks the same as an empty one.
    std::vector<recordings::KeptRecording> kept() { return recordings::KeptStore(m_dir.path()).list().value_or(std::vector<recordings::KeptRecording> {}); }
    std::vector<storage::HistoryEntry> history() { return *m_app.state().history->list(100, 0); }
    // Volume events are left out because they would break up the sequences the tests compare.
    // State events carry their value, as in "state:idle", so one list shows the order of states
    // and messages together.
    std::vector<std::string> event_names() const
    {
        std::vector<std::string> out;
        for (auto const& e : m_app.recorder().events())
            if (e.name != "audio:volume")
                out.push_back(e.name == "pipeline:state" ? "state:" + e.payload.get<std::string>() : e.name);
        return out;
    }

    std::filesystem::path dir() const { return m_dir.path(); }

    // Declared first because m_app takes its path, and therefore destroyed last, after the state
    // that holds the open stores.
    test::TempDir m_dir;
    test::HttpServer m_speech;
    std::shared_ptr<Runtime> m_runtime = std::make_shared<Runtime>(2, 4);
    KeepWatchingApp m_app {m_dir.path()};
    storage::AppConfig m_config;
    // The file's PCM bytes: one second at 32,000 bytes per second.
    std::vector<std::uint8_t> m_samples;
    std::weak_ptr<PipelineHandle> m_pipeline;
    std::vector<std::string> m_delivered;
    bool m_fail_output {false};
    // Used once the settings turn the selected-text capture on.
    std::function<std::optional<std::string>()> m_capture_selected;
    std::optional<std::chrono::milliseconds> m_request_timeout;
    std::optional<std::chrono::milliseconds> m_claimed_limit;
};

}

TEST(KeptDictationTest, EachWayTheSpeechServiceFailsKeepsOneWholeRecordingBeforeTheErrorIsTold)
{
    struct Case {
        char const* what;
        // Runs before the dictation starts, because the request timeout has to be in place when
        // the pipeline is created.
        std::function<void(Rig&)> arrange;
        char const* error_code;
        // Only the start is compared, since the rest of a network error is the system's own
        // wording. In the case that echoes the key, "Bearer cloud-key (cloud-key)" must come out
        // as "[redacted] ([redacted])": the scheme word goes together with the key, and the second
        // mention is caught too.
        std::string reason_start;
    } const cases[] = {
        {"503 on every try",
            [](Rig& t) {
                // One answer for each of the provider's three attempts; the failure is reported
                // after the last.
                for (int i = 0; i < 3; ++i)
                    t.m_speech.enqueue(ScriptedResponse::text(503, "busy"));
            },
            "stt_server_error", "API error 503: busy"},
        {"a refused key", [](Rig& t) { t.m_speech.enqueue(ScriptedResponse::text(401, "invalid api key")); }, "stt_invalid_key",
            "API error 401: invalid api key"},
        {"a refusal that echoes the key",
            [](Rig& t) { t.m_speech.enqueue(ScriptedResponse::text(401, "Invalid API key: Bearer cloud-key (cloud-key)")); }, "stt_invalid_key",
            "API error 401: Invalid API key: [redacted] ([redacted])"},
        {"a server that stalls past the time limit",
            [](Rig& t) {
                // The 300 ms also show up in the expected reason, as "Timeout after 0.3s".
                t.m_request_timeout = 300ms;
                for (int i = 0; i < 3; ++i)
                    t.m_speech.enqueue(transcript("too late").delay_headers(5s));
            },
            "stt_timeout", "Timeout after 0.3s"},
        {"an unreachable host", [](Rig& t) { t.serve_speech_at("http://127.0.0.1:" + std::to_string(closed_port()) + "/v1"); },
            "stt_connection_refused", "Network error: "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Rig t;
        c.arrange(t);
        t.dictate();

        auto errors = t.m_app.recorder().events_named("pipeline:error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].payload["code"], c.error_code);
        // One entry with the value 1: a single error was told, and one recording could already be
        // listed at that moment. A zero would mean the error went out first.
        EXPECT_EQ(t.m_app.kept_at_error(), std::vector<std::size_t> {1}) << "the recording was on disk before the error went out";

        auto records = t.kept();
        ASSERT_EQ(records.size(), 1u);
        auto const& r = records[0];
        EXPECT_TRUE(r.reason.starts_with(c.reason_start)) << r.reason;
        EXPECT_EQ(r.code, c.error_code) << "the record names the failure as the windows were told it";
        EXPECT_EQ(errors[0].payload.dump().find("cloud-key"), std::string::npos) << "the key never reaches the windows";
        EXPECT_EQ(r.app_name, "thunderbird");
        EXPECT_EQ(r.app_type, "Email");
        EXPECT_EQ(r.provider, "custom-whisper");
        EXPECT_EQ(r.duration_ms, 1000u);
        // The event and the record could both be right while the audio was cut short, so the
        // samples are compared as well.
        EXPECT_EQ(*recordings::KeptStore(t.dir()).samples(r.id), t.m_samples) << "every sample of the dictation";

        auto announced = t.m_app.recorder().events_named("pipeline:recording_kept");
        ASSERT_EQ(announced.size(), 1u);
        // The announcement must equal the record as read back from disk, so a window can show it
        // without listing the directory again.
        EXPECT_EQ(announced[0].payload, recordings::to_json(r));
        auto names = t.event_names();
        // Just the last three names are compared; what was emitted while recording is of no
        // interest here. Idle has to come last, after the recording was announced.
        EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string> {"pipeline:error", "pipeline:recording_kept", "state:idle"}));
        EXPECT_TRUE(t.m_delivered.empty());
        EXPECT_TRUE(t.history().empty());
    }
}

TEST(KeptDictationTest, TheWaitForTheTranscriptOutlastsEveryAttemptOfTheBatchProvider)
{
    // finalize_limit() is a calculation from the timeout, so these two providers need no server.
    auto preset = stt::WhisperPreset {};
    preset.provider_id = "custom-whisper";
    // Three attempts of 300 ms and the pauses of 1 s and 2 s between them.
    EXPECT_EQ(stt::WhisperCompatProvider(preset, net::HttpClient(), 300ms).finalize_limit(), 3900ms);
    // The same sum with the default timeout: three attempts of 60 s and 3 s of pauses.
    EXPECT_EQ(stt::WhisperCompatProvider(preset, net::HttpClient()).finalize_limit(), 183s);

    // A server slower than one attempt but within the provider's limits: the late answer is
    // the dictation's text.
    Rig t;
    t.m_request_timeout = 300ms;
    // The first attempt gives up after 300 ms, long before this answer. After the pause of 1 s the
    // second attempt gets its text at once, about 1.3 s in and well within the 3.9 s limit.
    t.m_speech.enqueue(transcript("lost once").delay_headers(2s));
    t.m_speech.enqueue(transcript("worth the wait"));
    t.dictate();
    EXPECT_EQ(t.m_delivered, std::vector<std::string> {"worth the wait"});
    EXPECT_TRUE(t.kept().empty());
}

TEST(KeptDictationTest, AProviderThatOverrunsItsLimitsIsStoppedAndTheRecordingKeptWithATimeLimitError)
{
    Rig t;
    // The provider itself would wait a whole minute per attempt, while the pipeline is told to
    // expect 100 ms. The pipeline's own limit therefore has to end the wait.
    t.m_request_timeout = 60s;
    t.m_claimed_limit = 100ms;
    t.m_speech.enqueue(transcript("never in time").delay_headers(30s));
    t.dictate();

    auto errors = t.m_app.recorder().events_named("pipeline:error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload["code"], "stt_timeout") << "an error, never \"no speech\"";
    EXPECT_EQ(t.m_app.kept_at_error(), std::vector<std::size_t> {1});
    auto records = t.kept();
    ASSERT_EQ(records.size(), 1u);
    // The number of seconds is left open, because this limit is the pipeline's and not the 60 s
    // given to the provider.
    EXPECT_TRUE(records[0].reason.starts_with("Timeout after ")) << records[0].reason;
    EXPECT_EQ(*recordings::KeptStore(t.dir()).samples(records[0].id), t.m_samples);
    auto names = t.event_names();
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
        (std::vector<std::string> {"pipeline:error", "pipeline:recording_kept", "state:idle"}));
    EXPECT_TRUE(t.m_delivered.empty());
    EXPECT_TRUE(t.history().empty());
}

TEST(KeptDictationTest, AFailedDeliveryKeepsTheRecordingAndStillWritesTheHistoryRow)
{
    Rig t;
    // Transcription succeeds here and the typing fails, so the history row and the kept recording
    // must both exist afterwards.
    t.m_fail_output = true;
    t.m_speech.enqueue(transcript("meant for you"));
    t.dictate();
    auto records = t.kept();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].reason, "Output failed: Both keyboard (typing broke) and clipboard (no owner) output failed");
    EXPECT_EQ(t.m_app.kept_at_error(), std::vector<std::size_t> {1});
    // In this case the payload is a plain string, not an object with a code as for the speech
    // failures.
    EXPECT_EQ(t.m_app.recorder().events_named("pipeline:error").at(0).payload,
        "Output failed: Both keyboard (typing broke) and clipboard (no owner) output failed")
        << "the error event itself is as it always was";
    EXPECT_EQ(t.history().at(0).polished_text, "meant for you");
}

TEST(KeptDictationTest, AnAbortOrADictationWithoutSpeechKeepsNothing)
{
    struct Case {
        char const* what;
        std::function<void(Rig&)> run;
    } const cases[] = {
        {"no speech",
            [](Rig& t) {
                // A transcript of nothing but spaces counts as no speech. The user is still told,
                // but there is nothing worth transcribing again.
                t.m_speech.enqueue(transcript("   "));
                t.dictate();
                EXPECT_EQ(t.m_app.recorder().events_named("pipeline:error").at(0).payload["code"], "stt_no_speech_detected");
            }},
        {"aborted while recording",
            [](Rig& t) {
                // Played in real time, the one-second file is still being recorded when the abort
                // comes after 200 ms.
                auto pipeline = t.make_pipeline(true);
                t.run(pipeline->start());
                std::this_thread::sleep_for(200ms);
                pipeline->abort();
                // A stop that arrives after the abort must not bring the recording back to life.
                t.run(pipeline->stop());
            }},
        {"aborted while the failing upload is retried",
            [](Rig& t) {
                for (int i = 0; i < 3; ++i)
                    t.m_speech.enqueue(ScriptedResponse::text(503, "busy"));
                auto pipeline = t.make_pipeline();
                t.run(pipeline->start());
                std::this_thread::sleep_for(150ms);
                // stop() keeps this thread busy until the dictation has ended, so the abort has to
                // come from another one. It waits for the first request, which puts it inside the
                // upload and its retries. The jthread is declared after the pipeline and so is
                // joined before the pipeline is released.
                std::jthread aborter([&] {
                    t.m_speech.wait_for_requests(1, 5s);
                    pipeline->abort();
                });
                t.run(pipeline->stop());
            }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Rig t;
        c.run(t);
        std::this_thread::sleep_for(100ms); // a late task would have written by now
        EXPECT_TRUE(t.kept().empty());
        // Nothing may be created in advance either: a directory left behind would show that
        // keeping had begun.
        EXPECT_FALSE(std::filesystem::exists(t.dir() / "recordings")) << "not even the directory";
        EXPECT_TRUE(t.m_app.recorder().events_named("pipeline:recording_kept").empty());
    }
}

// Quitting the application while the user's words have not reached them yet keeps what was said.
TEST(KeptDictationTest, QuittingBeforeTheTextWasDeliveredKeepsTheRecording)
{
    struct Case {
        char const* what;
        // Brings the dictation to the moment of quitting; gives the thread that ends it, if any.
        std::function<std::jthread(Rig&, std::shared_ptr<PipelineHandle> const&)> arrange;
        std::optional<std::string> reason; // none: nothing is kept
        bool whole; // the recording holds every sample of the file
    } const cases[] = {
        {"while recording",
            [](Rig& t, auto const& pipeline) {
                t.run(pipeline->start());
                std::this_thread::sleep_for(300ms); // the file plays in real time: a part of it is recorded
                return std::jthread();
            },
            "Interrupted: Sayo was quit during the recording", false},
        {"while the speech service works on it",
            [](Rig& t, auto const& pipeline) {
                t.m_speech.enqueue(transcript("too late").delay_headers(3s));
                t.run(pipeline->start());
                std::this_thread::sleep_for(1300ms); // the whole file is recorded
                // The stop runs on its own thread because it waits for the transcript, while the
                // test has to go on and quit. The thread holds its own reference to the pipeline.
                std::jthread stopping([&t, pipeline] { t.run(pipeline->stop()); });
                // Without this wait the quit could come before the upload had begun, which would
                // be a different case.
                EXPECT_TRUE(t.m_speech.wait_for_requests(1, 10s));
                return stopping;
            },
            "Interrupted: Sayo was quit before the text was delivered", true},
        {"while the selected text is being copied",
            [](Rig& t, auto const& pipeline) {
                // A clipboard owner slow to answer: the copy lasts until the dictation is ended.
                auto entered = std::make_shared<std::promise<void>>();
                // Set after the pipeline was created but before start(), which works because
                // read_config returns m_config as it is when asked.
                t.m_config.selected_text_enabled = true;
                // A weak reference, because this function is stored in the Rig: a strong one would
                // keep the pipeline alive until the Rig itself is destroyed.
                t.m_capture_selected = [entered, weak = std::weak_ptr<PipelineHandle>(pipeline)] {
                    // Tells the test that the copy is under way. A promise can be fulfilled once,
                    // so this capture serves a single dictation.
                    entered->set_value();
                    // The loop normally ends when quitting requests the abort. The ten seconds
                    // keep the test from hanging if that request doesn't come.
                    auto const until = std::chrono::steady_clock::now() + 10s;
                    while (std::chrono::steady_clock::now() < until) {
                        auto p = weak.lock();
                        if (!p || p->abort_requested())
                            break;
                        std::this_thread::sleep_for(5ms);
                    }
                    return std::optional<std::string>();
                };
                t.m_speech.enqueue(transcript("too late"));
                t.run(pipeline->start());
                std::this_thread::sleep_for(1300ms); // the whole file is recorded
                std::jthread stopping([&t, pipeline] { t.run(pipeline->stop()); });
                // The quit must not come before the pipeline is inside the copy; otherwise this
                // case would test something else.
                EXPECT_EQ(entered->get_future().wait_for(10s), std::future_status::ready);
                return stopping;
            },
            "Interrupted: Sayo was quit before the text was delivered", true},
        {"once the text was delivered",
            [](Rig& t, auto const& pipeline) {
                t.m_speech.enqueue(transcript("delivered"));
                t.run(pipeline->start());
                std::this_thread::sleep_for(1300ms);
                // Run to its end on this thread, so the text is delivered before the test quits.
                t.run(pipeline->stop());
                EXPECT_EQ(t.m_delivered, std::vector<std::string> {"delivered"});
                return std::jthread();
            },
            std::nullopt, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Rig t;
        auto pipeline = t.make_pipeline(true);
        // Declared after the Rig and the pipeline and so destroyed before them: even when an
        // assertion leaves the test early, the thread is joined while both still exist.
        auto ending = c.arrange(t, pipeline);
        pipeline->quit();
        EXPECT_EQ(pipeline->state(), PipelineState::Idle);
        // On disk when quit returns: the process may end right after it.
        auto records = t.kept();
        // The records were read before this join on purpose, so they show what quit() itself had
        // written. Joining now gives the interrupted dictation time to do whatever it still would,
        // which the last checks then rule out.
        if (ending.joinable())
            ending.join();
        if (!c.reason) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].reason, *c.reason);
        EXPECT_EQ(records[0].app_name, "thunderbird");
        auto samples = *recordings::KeptStore(t.dir()).samples(records[0].id);
        if (c.whole) {
            EXPECT_EQ(samples, t.m_samples);
        } else {
            // A partial recording must hold something, be shorter than the file and match its
            // beginning. The comparison covers as many bytes as were kept.
            EXPECT_GT(samples.size(), 0u);
            EXPECT_LT(samples.size(), t.m_samples.size());
            EXPECT_TRUE(std::equal(samples.begin(), samples.end(), t.m_samples.begin())) << "the recording is the start of what was said";
        }
        EXPECT_TRUE(t.m_delivered.empty()) << "the late transcript was delivered after the quit";
        EXPECT_TRUE(t.history().empty());
        // Read again after the join: quitting and the interrupted stop both end the dictation, and
        // a second copy would show up here.
        EXPECT_EQ(t.kept().size(), 1u) << "kept once, whatever else ended the dictation";
    }
}

TEST(KeptDictationTest, TheBoundDropsTheOldestRecording)
{
    Rig t;
    auto settings = t.m_app.state().stores->open("settings.json");
    // The limits are written to the stored settings before the first dictation; the first number
    // allows two recordings.
    ASSERT_TRUE(recordings::write_kept_limits(**settings, {2, 200}));
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        // The number in each message tells the recordings apart by their reason.
        t.m_speech.enqueue(ScriptedResponse::text(401, "revoked " + std::to_string(i)));
        t.dictate();
        auto announced = t.m_app.recorder().events_named("pipeline:recording_kept");
        // The recorder collects over the whole test, so after the first round there is one
        // announcement, after the second two, and the newest is at the back.
        ASSERT_EQ(announced.size(), std::size_t(i + 1));
        ids.push_back(announced.back().payload["id"].get<std::string>());
    }
    auto records = t.kept();
    ASSERT_EQ(records.size(), 2u);
    // The newest comes first: of the ids 0, 1 and 2 the list holds 2 and then 1, and 0 was dropped
    // when the third recording was kept.
    EXPECT_EQ(records[0].id, ids[2]);
    EXPECT_EQ(records[1].id, ids[1]);
    EXPECT_EQ(records[1].reason, "API error 401: revoked 1");
}

TEST(KeptDictationTest, ARetryAfterTheServiceRecoveredUsesTheCurrentKeyAddsAHistoryRowAndRemovesTheRecording)
{
    Rig t;
    t.m_speech.enqueue(ScriptedResponse::text(401, "key expired"));
    t.dictate();
    ASSERT_EQ(t.kept().size(), 1u);
    auto const id = t.kept()[0].id;

    // Still failing: the recording stays and the error says why.
    t.m_speech.enqueue(ScriptedResponse::text(503, "still down"));
    t.m_speech.enqueue(ScriptedResponse::text(503, "still down"));
    t.m_speech.enqueue(ScriptedResponse::text(503, "still down"));
    // A retry runs without a pipeline: it needs the application's state and the id of the
    // recording, nothing from the dictation that failed.
    auto failed = t.run(recordings::retry_kept_recording(t.m_app, id));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Transcription failed: API error 503: still down");
    EXPECT_EQ(t.kept().size(), 1u);
    EXPECT_TRUE(t.history().empty());

    // The user fixes the key; the service is back.
    auto config = t.m_app.state().config->get();
    // Changed in the stored settings and not in m_config, which only the test's pipeline reads.
    // The retry takes the stored ones.
    config.stt_custom_api_key = "fresh-key";
    ASSERT_TRUE(t.m_app.state().config->update(config));
    // The spaces around the text must be gone from both the result and the history.
    t.m_speech.enqueue(transcript(" hello again "));
    auto retried = t.run(recordings::retry_kept_recording(t.m_app, id));
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ(retried->text, "hello again");
    EXPECT_TRUE(retried->saved_to_history);

    auto upload = t.m_speech.requests().back();
    EXPECT_EQ(upload.header("Authorization"), "Bearer fresh-key") << "the settings of now, not of the failed dictation";
    // The WAV file is built again from the original samples and searched for inside the upload,
    // whose body also carries the other form fields.
    auto const wav = audio::encode_wav(t.m_samples, 16000);
    EXPECT_NE(upload.body.find(std::string(wav.begin(), wav.end())), std::string::npos) << "the whole recording went up again";

    auto rows = t.history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].raw_text, "hello again");
    // Nothing polished this text, so both columns hold the same words.
    EXPECT_EQ(rows[0].polished_text, "hello again");
    EXPECT_EQ(rows[0].app_name, "thunderbird");
    EXPECT_EQ(rows[0].app_type, "Email");
    EXPECT_EQ(rows[0].duration_ms, 1000);
    EXPECT_TRUE(t.kept().empty()) << "transcribed and in the history: the recording is gone";
    EXPECT_TRUE(t.m_delivered.empty()) << "a retry never types into whatever has the focus now";

    // The recording was removed after the success, so trying it once more must fail by its id.
    auto again = t.run(recordings::retry_kept_recording(t.m_app, id));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "No kept recording " + id);
}

// A retry that transcribed only part of the recording has not done its work: it fails, the
// history gets nothing and the recording stays.
TEST(KeptDictationTest, ARetryThatLeavesAudioOutFailsAndKeepsTheRecording)
{
    // Longer than the batch upload takes (24 MiB of PCM, ~13 min): the last chunks would be left out.
    {
        Rig t;
        // 6400 bytes past the limit are a fifth of a second of audio, just enough to be refused.
        std::vector<std::uint8_t> const long_audio(stt::WhisperCompatProvider::max_buffer_bytes + 6400, 3);
        // Put into the store directly, since speaking for thirteen minutes is out of the question
        // in a test.
        auto kept = recordings::KeptStore(t.dir()).keep({long_audio, "Network error: down", "thunderbird", "Email", "custom-whisper"}, {});
        ASSERT_TRUE(kept) << kept.error();
        // The answer is ready on purpose: if the provider sent the part that fits, the retry would
        // succeed and the checks below would catch it.
        t.m_speech.enqueue(transcript("only the first twelve minutes"));
        auto retried = t.run(recordings::retry_kept_recording(t.m_app, kept->id));
        ASSERT_FALSE(retried);
        EXPECT_EQ(retried.error(), "Transcription failed: Config error: custom-whisper: audio exceeds maximum length (~12 min)");
        EXPECT_TRUE(t.m_speech.requests().empty()) << "no partial upload";
        EXPECT_EQ(t.kept().size(), 1u);
        EXPECT_TRUE(t.history().empty());
    }
    // A streaming service that closes after its first result.
    {
        Rig t;
        t.m_speech.enqueue(ScriptedResponse::text(401, "key expired"));
        t.dictate();
        auto const id = t.kept().at(0).id;
        // The streaming provider connects over TLS, so the local server gets a certificate from a
        // test authority. SSL_CERT_FILE makes OpenSSL accept that authority and has to be set
        // before the connection is opened.
        auto tls = test::make_test_tls(t.dir());
        setenv("SSL_CERT_FILE", tls.ca_cert.c_str(), 1);
        // The server takes five messages, sends a final result for the beginning and then closes
        // with an error. The retry therefore holds usable text when it fails and must not pass it
        // off as the whole.
        test::WsServer server(tls, [](test::WsSession& s) {
            for (int i = 0; i < 5; ++i)
                s.receive();
            s.send_text(deepgram_result("only the start", true));
            s.close(1011, "internal error");
        });
        setenv("SAYO_DEEPGRAM_WS_ORIGIN", server.origin().c_str(), 1);
        ASSERT_TRUE(t.m_app.state().config->set_own_services(true));
        auto config = t.m_app.state().config->get();
        config.stt_provider = "deepgram";
        config.stt_api_key = "dg-key";
        ASSERT_TRUE(t.m_app.state().config->update(config));
        auto retried = t.run(recordings::retry_kept_recording(t.m_app, id));
        // Both variables are removed before the first assertion, because a failing ASSERT leaves
        // the test at once and would carry them into the next one.
        unsetenv("SAYO_DEEPGRAM_WS_ORIGIN");
        unsetenv("SSL_CERT_FILE");
        ASSERT_FALSE(retried) << retried->text;
        EXPECT_TRUE(retried.error().starts_with("Transcription failed: ")) << retried.error();
        // The close code and its text have to reach the user, wherever in the message they stand.
        EXPECT_NE(retried.error().find("1011 internal error"), std::string::npos) << retried.error();
        EXPECT_EQ(t.kept().size(), 1u);
        EXPECT_TRUE(t.history().empty());
    }
}

TEST(KeptDictationTest, ASecondRetryOfTheSameRecordingIsRefusedWhileTheFirstRuns)
{
    Rig t;
    t.m_speech.enqueue(ScriptedResponse::text(401, "key expired"));
    t.dictate();
    auto const id = t.kept().at(0).id;
    // The delay keeps the first retry busy long enough for the second to run into it.
    t.m_speech.enqueue(transcript("once").delay_headers(500ms));
    std::jthread first([&] {
        auto r = t.run(recordings::retry_kept_recording(t.m_app, id));
        EXPECT_TRUE(r) << r.error();
    });
    // The dictation's refused upload was the first request, so the second can only be the retry's.
    // From here on the first retry is certainly under way.
    ASSERT_TRUE(t.m_speech.wait_for_requests(2, 5s));
    auto second = t.run(recordings::retry_kept_recording(t.m_app, id));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "The recording " + id + " is already being transcribed again");
    // The history row is written by the first retry, so it has to finish before the rows are
    // counted.
    first.join();
    EXPECT_EQ(t.history().size(), 1u) << "one text, one row";
}

TEST(KeptDictationTest, ARetryIsPolishedAsConfiguredNow)
{
    Rig t;
    test::HttpServer chat;
    t.m_speech.enqueue(ScriptedResponse::text(503, "down"));
    t.m_speech.enqueue(ScriptedResponse::text(503, "down"));
    t.m_speech.enqueue(ScriptedResponse::text(503, "down"));
    t.dictate();
    auto const id = t.kept().at(0).id;

    auto& manager = *t.m_app.state().config;
    // The retry reads the stored settings, so polishing is turned on there and not in m_config.
    ASSERT_TRUE(manager.set_own_services(true));
    auto config = manager.get();
    config.polish_enabled = true;
    config.llm_api_key = "llm-key";
    config.llm_base_url = chat.url("/api/v1");
    ASSERT_TRUE(manager.update(config));
    t.m_speech.enqueue(transcript("um so hello"));
    // The chat service answers as an event stream: one piece of text, then the end marker.
    ScriptedResponse sse(200);
    sse.header("Content-Type", "text/event-stream").framing(test::Framing::Chunked);
    sse.chunk("data: " + Json {{"choices", {{{"delta", {{"content", "Hello."}}}}}}}.dump() + "\n\n").chunk("data: [DONE]\n\n");
    chat.enqueue(sse);

    auto retried = t.run(recordings::retry_kept_recording(t.m_app, id));
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ(retried->text, "Hello.");
    auto request = Json::parse(chat.requests().at(0).body);
    // The application's kind was saved with the recording. At the time of a retry another window
    // may have the focus, so it can't be detected again.
    EXPECT_NE(request["messages"][0]["content"].get<std::string>().find("Email"), std::string::npos) << "the prompt knows the target's kind";
    // The history keeps what was said next to what polishing made of it.
    EXPECT_EQ(t.history().at(0).raw_text, "um so hello");
    EXPECT_EQ(t.history().at(0).polished_text, "Hello.");
}


// A streaming service gets the audio as it comes and keeps none of it: the pipeline's own copy
// is what survives, the audio after the failure included.
TEST(KeptDictationTest, AStreamingFailureWhileTheUserSpeaksKeepsTheWholeRecording)
{
    struct Case {
        char const* what;
        // Runs on the server's side once a final result was sent, so each failure strikes while
        // the client already holds some text.
        std::function<void(test::WsSession&)> after_first_words;
        char const* reason;
    } const cases[] = {
        {"an error message",
            [](test::WsSession& s) {
                // The connection stays open after this message, so the failure has to be
                // recognised from the message itself and not from a close.
                s.send_text(R"({"type":"Error","message":"session expired"})");
                s.receive_until_close();
            },
            "Config error: session expired"},
        {"the service closes the connection", [](test::WsSession& s) { s.close(1011, "internal error"); },
            "Config error: Deepgram closed the connection (1011 internal error)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Rig t;
        auto tls = test::make_test_tls(t.dir());
        setenv("SSL_CERT_FILE", tls.ca_cert.c_str(), 1);
        test::WsServer server(tls, [&c](test::WsSession& s) {
            for (int i = 0; i < 5; ++i)
                s.receive();
            s.send_text(deepgram_result("partial words", true));
            c.after_first_words(s);
        });
        setenv("SAYO_DEEPGRAM_WS_ORIGIN", server.origin().c_str(), 1);
        // Set in m_config, which this pipeline reads. No request timeout is set, so the pipeline
        // creates the streaming provider by its own means.
        t.m_config.stt_provider = "deepgram";
        t.m_config.stt_api_key = "dg-key";

        // Real time matters here: the service has to fail while the rest of the file is still to
        // be spoken.
        auto pipeline = t.make_pipeline(true);
        t.run(pipeline->start());
        auto until = std::chrono::steady_clock::now() + 10s;
        while (t.m_app.recorder().events_named("pipeline:error").empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(t.m_app.recorder().events_named("pipeline:error").size(), 1u) << "told at once, while the user still speaks";
        // Here the error comes before the recording is kept, unlike with the batch service: the
        // user is still speaking, and the recording is written when the dictation ends.
        EXPECT_TRUE(t.kept().empty());
        std::this_thread::sleep_for(1200ms); // the rest of the one-second file plays
        // Stopping is what ends this dictation and writes the recording, although the error was
        // told long before.
        t.run(pipeline->stop());
        unsetenv("SAYO_DEEPGRAM_WS_ORIGIN");
        unsetenv("SSL_CERT_FILE");

        auto records = t.kept();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].reason, c.reason);
        EXPECT_EQ(records[0].provider, "deepgram");
        EXPECT_EQ(*recordings::KeptStore(t.dir()).samples(records[0].id), t.m_samples) << "the audio after the failure too";
        // The stop finds a provider that has already failed, which must not lead to a second
        // message about the same failure.
        EXPECT_EQ(t.m_app.recorder().events_named("pipeline:error").size(), 1u) << "the error is told once";
        EXPECT_EQ(t.m_app.recorder().events_named("pipeline:recording_kept").size(), 1u);
        EXPECT_EQ(pipeline->state(), PipelineState::Idle);
        EXPECT_TRUE(t.history().empty());
        EXPECT_TRUE(t.m_delivered.empty()) << "the first words are not the dictation";
    }
}
