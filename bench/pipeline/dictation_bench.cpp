// The latencies a user feels, with a local speech server that answers at once:
// - stop → the first character handed to the output (capture stop, end of the STT task, WAV
//   encoding, upload, answer, output start) for a 10 s recording;
// - start → the first chunk the audio source produces (configuration, key check, provider,
//   capture start, tasks): our share of the time before the microphone's own latency.
// The audio source is a WAV file fed as fast as the pipeline takes it, so neither figure waits on
// real time.
#include "support/tone_wav.hpp"
#include "core/runtime.hpp"
#include "net/http_client.hpp"
#include "pipeline/capture.hpp"
#include "pipeline/pipeline_handle.hpp"
#include "storage/config_manager.hpp"
#include "support/http_server.hpp"
#include "support/recording_app.hpp"
#include "support/run_coroutine.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <cmath>
#include <fstream>
#include <future>

using namespace sayo;
using namespace sayo::pipeline;
using Clock = std::chrono::steady_clock;

namespace {

struct Bench {
    test::TempDir dir;
    test::HttpServer speech;
    std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>(2, 4);
    test::RecordingApp app;
    std::shared_ptr<PipelineHandle> pipeline;
    std::atomic<Clock::time_point::rep> output_at {0};

    Bench(int seconds, bool real_time)
    {
        test::write_tone_wav(dir / "speech.wav", seconds * 1000);
        speech.set_handler([](test::RecordedRequest const&) { return test::ScriptedResponse::text(200, R"({"text":"hello"})", "application/json"); });
        setenv("SAYO_CLOUD_BASE_URL", speech.url("/v1").c_str(), 1);
        app.mutable_state().runtime = runtime;
        app.mutable_state().http = std::make_shared<net::HttpClient>();
        PipelineServices services;
        services.start_capture = *file_starter(dir / "speech.wav", {.real_time = real_time, .on_end = {}});
        services.read_config = [] {
            auto config = storage::AppConfig::first_run();
            config.stt_custom_api_key = "key";
            return config;
        };
        services.output_text = [this](std::string, storage::AppConfig) -> asio::awaitable<std::expected<output::Delivery, std::string>> {
            output_at = Clock::now().time_since_epoch().count();
            co_return output::Delivery {output::DeliveryMethod::Typed, std::nullopt};
        };
        pipeline = PipelineHandle::create(app, app.state().http, runtime->executor(), runtime->blocking_pool(), std::move(services));
    }
};

void BM_StopToFirstCharacter10s(benchmark::State& state)
{
    Bench bench(10, false);
    for (auto _ : state) {
        state.PauseTiming();
        test::run_coroutine(bench.runtime->executor(), bench.pipeline->start());
        // Let the STT task take the whole file (10 s of audio arrive in well under a second when
        // not paced), as it would have while the user spoke.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        state.ResumeTiming();
        auto const stop_at = Clock::now();
        test::run_coroutine(bench.runtime->executor(), bench.pipeline->stop());
        auto const first = Clock::time_point(Clock::duration(bench.output_at.load()));
        state.SetIterationTime(std::chrono::duration<double>(first - stop_at).count());
    }
}
BENCHMARK(BM_StopToFirstCharacter10s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StartToFirstChunk(benchmark::State& state)
{
    // Paced like a microphone, so that the first chunk's level stays visible for 20 ms.
    Bench bench(1, true);
    for (auto _ : state) {
        auto const start_at = Clock::now();
        test::run_coroutine(bench.runtime->executor(), bench.pipeline->start());
        // The source's first chunk sets its level.
        while (bench.pipeline->slots().capture.get() && bench.pipeline->slots().capture.get()->level() == 0.0f)
            std::this_thread::yield();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start_at).count());
        state.PauseTiming();
        bench.pipeline->abort();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartToFirstChunk)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}
