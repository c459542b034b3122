/*
 * Drives a PipelineHandle through start, stop and abort and compares its state with what the
 * application was told. The fixture gives the pipeline a recording application, a small runtime
 * and a capture that delivers no audio, so a recording lasts until a test ends it. Its tests run a
 * coroutine to its end, then read the state, the slots and the recorded events and tray texts. The
 * last test needs no pipeline and checks only the names given to state values.
 */
#include "core/runtime.hpp"
#include "pipeline/capture.hpp"
#include "pipeline/pipeline_handle.hpp"
#include "support/recording_app.hpp"
#include "support/run_coroutine.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

using namespace sayo;
using namespace sayo::pipeline;
using namespace boost::asio::experimental::awaitable_operators;
using Event = test::RecordingApp::Event;

namespace {

// Counts its stops so that the abort test can tell one stop from none or two. It has no channel,
// so stopping it ends no audio stream.
class FakeCapture final : public Capture {
public:
    void stop() override { ++stops; }
    float level() const override { return 0.5f; }
    int stops {0};
};

// A capture that starts at once and sends nothing until the test closes it.
class SilentCapture final : public Capture {
public:
    explicit SilentCapture(audio::ChunkSender sender) : m_sender(std::move(sender)) {}
    void stop() override { m_sender.close(); }
    float level() const override { return 0.0f; }

private:
    // Held open for as long as the recording should last; closing it is what ends the audio for
    // the receiving side.
    audio::ChunkSender m_sender;
};

PipelineServices silent_services()
{
    PipelineServices services;
    services.start_capture = []() -> std::expected<CaptureStart, std::string> {
        // Each start gets a channel of its own: the sending end goes to the capture, the receiving
        // end to the pipeline.
        auto [sender, receiver] = audio::make_chunk_channel(8);
        return CaptureStart {std::make_shared<SilentCapture>(std::move(sender)), std::move(receiver)};
    };
    services.read_config = [] {
        auto config = storage::AppConfig::first_run();
        config.stt_custom_api_key = "key";
        return config;
    };
    return services;
}

class PipelineHandleTest : public ::testing::Test {
protected:
    void run(asio::awaitable<void> work) { test::run_coroutine(m_runtime.executor(), std::move(work)); }

    std::vector<Event> state_events() const { return m_app.events_named(event::state); }

    // The order matters: the pipeline's initialiser uses the runtime and the application, so both
    // come before it, and its pointer is released before they are destroyed.
    Runtime m_runtime {2, 1};
    test::RecordingApp m_app;
    std::shared_ptr<PipelineHandle> m_pipeline = PipelineHandle::create(m_app, nullptr, m_runtime.executor(), m_runtime.blocking_pool(), silent_services());
};

}

TEST_F(PipelineHandleTest, StartAnnouncesRecordingOnEveryChannel)
{
    run(m_pipeline->start());
    EXPECT_EQ(m_pipeline->state(), PipelineState::Recording);
    EXPECT_EQ(state_events(), (std::vector<Event> {{"pipeline:state", "recording"}}));
    EXPECT_EQ(m_app.tooltips(), (std::vector<std::string> {"Sayo от Nolvik - Recording..."}));
    EXPECT_EQ(m_app.tray_refreshes(), 1);
    m_pipeline->abort();
}

TEST_F(PipelineHandleTest, TwoQuickStartsRunOneDictation)
{
    auto pipeline = m_pipeline;
    // The && waits for both starts. The lambda object holds the captured pointer only until the
    // end of this statement, so the coroutine has to finish inside run.
    run([pipeline]() -> asio::awaitable<void> { co_await (pipeline->start() && pipeline->start()); }());
    EXPECT_EQ(m_pipeline->state(), PipelineState::Recording);
    EXPECT_EQ(state_events(), (std::vector<Event> {{"pipeline:state", "recording"}}));
}

TEST_F(PipelineHandleTest, StopOutsideRecordingAndStartOutsideIdleAreSilent)
{
    run(m_pipeline->stop());
    EXPECT_EQ(m_pipeline->state(), PipelineState::Idle);
    EXPECT_TRUE(m_app.events().empty());

    m_pipeline->set_state(PipelineState::Polishing);
    m_pipeline->abort();
    // The abort was made for its flag. The state is set again so that start meets a busy pipeline
    // with the flag raised, and clear() then drops the events of this preparation.
    m_pipeline->set_state(PipelineState::Polishing);
    m_app.clear();
    ASSERT_TRUE(m_pipeline->abort_requested());
    run(m_pipeline->start());
    EXPECT_FALSE(m_pipeline->abort_requested()) << "a refused start still clears the abort flag";
    EXPECT_EQ(m_pipeline->state(), PipelineState::Polishing);
    run(m_pipeline->stop());
    EXPECT_TRUE(m_app.events().empty());
}

TEST_F(PipelineHandleTest, AbortWhileIdleStillAnnouncesIdleAndAdvancesTheGeneration)
{
    m_pipeline->abort();
    EXPECT_EQ(m_pipeline->generation(), 1u);
    EXPECT_TRUE(m_pipeline->abort_requested());
    EXPECT_EQ(state_events(), (std::vector<Event> {{"pipeline:state", "idle"}}));
    EXPECT_EQ(m_app.tooltips().back(), "Sayo от Nolvik");
}

TEST_F(PipelineHandleTest, AbortDuringRecordingReleasesEverythingAndMakesStopANoOp)
{
    run(m_pipeline->start());
    auto& slots = m_pipeline->slots();
    auto capture = std::make_shared<FakeCapture>();
    // Takes the place of the silent capture that start put in the slot, so the stop made by abort
    // is counted here.
    slots.capture.set(capture);
    auto task = SttTaskHandle {std::make_shared<Notify>(m_runtime.executor()), std::make_shared<Notify>(m_runtime.executor()), 7};
    slots.stt_task.set(task);
    slots.transcript.set("partial words ");
    // The error carries generation 7. Abort must drop the error but keep that number, as the
    // checks below show.
    slots.stt_error.set({7, PipelineErrorPayload::stt_no_speech_detected()});

    m_pipeline->abort();

    EXPECT_EQ(capture->stops, 1);
    EXPECT_EQ(slots.capture.get(), nullptr);
    // Both signals must be pending: one tells the task to end, the other lets go whoever waits for
    // the task to finish.
    EXPECT_TRUE(task.abort->try_take());
    EXPECT_TRUE(task.done->try_take());
    EXPECT_TRUE(slots.stt_task.get().has_value()) << "the task handle stays for the next start to replace";
    EXPECT_EQ(slots.transcript.get(), "");
    EXPECT_EQ(slots.stt_error.get().generation, 7u);
    EXPECT_FALSE(slots.stt_error.get().error.has_value());
    EXPECT_EQ(m_pipeline->state(), PipelineState::Idle);

    m_app.clear();
    run(m_pipeline->stop());
    EXPECT_TRUE(m_app.events().empty());
}

TEST(PipelineStateNames, UnknownBytesReadAsIdle)
{
    EXPECT_EQ(log_name(std::uint8_t {7}), "Idle");
    EXPECT_EQ(wire_name(std::uint8_t {255}), "idle");
    EXPECT_EQ(log_name(PipelineState::Polishing), "Polishing");
    // The tray has its own wording: Polishing keeps its name in the log but reads as Processing in
    // the tooltip.
    EXPECT_EQ(tray_tooltip(PipelineState::Polishing), "Sayo от Nolvik - Processing...");
    EXPECT_EQ(tray_tooltip(PipelineState::Outputting), "Sayo от Nolvik - Outputting...");
}
