// From asking for a capture to the first whole chunk (20 ms of audio) in hand, on the virtual
// microphone (a private PulseAudio daemon), with the audio host kept ready as the app keeps it:
// through the sound server's protocol, and through PortAudio's ALSA device. Also the first part
// alone: until `AudioCapture::start` returned (the device open and running).
// Run: bench/audio/capture_start_bench (figures in the counters, milliseconds; medians).
#include "audio/capture.hpp"
#include "audio/warm_host.hpp"
#include "virtual_mic.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <thread>

using namespace sayo::audio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

sayo::test::VirtualMic& mic()
{
    static auto* instance = [] {
        auto* m = new sayo::test::VirtualMic();
        m->use_in_this_process();
        keep_audio_host_warm();
        std::this_thread::sleep_for(1s); // the kept host and connection are ready
        return m;
    }();
    return *instance;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_StartToFirstChunk(benchmark::State& state, bool through_sound_server)
{
    mic();
    CaptureConfig config;
    config.through_sound_server = through_sound_server;
    std::vector<double> started_ms;
    std::vector<double> chunk_ms;
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) {
            auto const t0 = Clock::now();
            auto started = AudioCapture::start(config);
            if (!started) {
                state.SkipWithError(started.error().c_str());
                return;
            }
            auto const running = Clock::now();
            auto chunk = started->second.receive_for(5s);
            auto const first = Clock::now();
            if (!chunk) {
                state.SkipWithError("no audio arrived");
                return;
            }
            started_ms.push_back(ms(running - t0));
            chunk_ms.push_back(ms(first - t0));
            started->first.stop();
            started->first.wait_until_closed(5s);
            std::this_thread::sleep_for(300ms); // as between two dictations: the host is idle again
        }
    }
    state.counters["start_returned_ms"] = median(started_ms);
    state.counters["first_chunk_ms"] = median(chunk_ms);
}

BENCHMARK_CAPTURE(BM_StartToFirstChunk, SoundServer, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartToFirstChunk, AudioLibrary, false)->Iterations(1)->Unit(benchmark::kMillisecond);

}
