// The audio callback's budget is its buffer's duration; the signal path must stay far below it.
// Run: bench/audio/audio_bench (Release build for meaningful figures).

#include "audio/signal_path.hpp"
#include "audio/wav.hpp"

#include <benchmark/benchmark.h>
#include <cmath>

using namespace sayo::audio;

namespace {

// One device buffer of `frames` interleaved stereo frames of a 440 Hz tone.
std::vector<float> tone(std::size_t frames, unsigned channels, double rate)
{
    std::vector<float> buffer(frames * channels);
    for (std::size_t f = 0; f < frames; ++f)
        for (unsigned c = 0; c < channels; ++c)
            buffer[f * channels + c] = float(0.3 * std::sin(2 * M_PI * 440.0 * double(f) / rate));
    return buffer;
}

// The whole data callback for one 10 ms buffer: level, down-mix, resample, conversion, pending
// buffer, chunk hand-off. The consumer's receive is inside the timed loop too (it keeps the channel
// from filling up), so the figure is an upper bound of the callback's own cost.
void signal_path_10ms(benchmark::State& state, std::uint32_t rate)
{
    std::atomic<float> level {0.0f};
    auto [sender, receiver] = make_chunk_channel(200);
    SignalPath path({rate, 2, 16000, 1, 320}, level, std::move(sender));
    auto const buffer = tone(rate / 100, 2, double(rate));
    for (auto _ : state) {
        path.process(buffer);
        while (auto chunk = receiver.try_receive())
            benchmark::DoNotOptimize(chunk->data());
    }
    // Fraction of the 10 ms real-time budget that one buffer takes.
    state.counters["budget_fraction"] = benchmark::Counter(double(state.iterations()) * 0.010,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SignalPath_48kHzStereo_10ms(benchmark::State& state)
{
    signal_path_10ms(state, 48000);
}
BENCHMARK(BM_SignalPath_48kHzStereo_10ms);

void BM_SignalPath_44k1HzStereo_10ms(benchmark::State& state)
{
    signal_path_10ms(state, 44100);
}
BENCHMARK(BM_SignalPath_44k1HzStereo_10ms);

// encode_wav of a 12-minute recording at 16 kHz mono 16-bit (23 MB).
void BM_EncodeWav_12min(benchmark::State& state)
{
    std::vector<std::uint8_t> pcm(std::size_t(12) * 60 * 16000 * 2);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = std::uint8_t(i * 31);
    for (auto _ : state) {
        auto wav = encode_wav(pcm, 16000);
        benchmark::DoNotOptimize(wav.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(pcm.size()));
}
BENCHMARK(BM_EncodeWav_12min)->Unit(benchmark::kMillisecond);

}
