// What a dictation waits for once the user lets go of the hotkey, with a Whisper-compatible
// provider: the upload's preparation (WAV encoding + multipart form) and the whole transcription
// against a local server that answers at once, over a cold and a warm connection.
//
//     bench_stt --benchmark_min_time=2

#include "net/http_client.hpp"
#include "stt/whisper_compat.hpp"
#include "support/http_server.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

using namespace sayo;

namespace {

constexpr std::size_t bytes_per_second = 32'000; // 16 kHz, 16-bit, mono

std::vector<std::uint8_t> recording(std::size_t seconds)
{
    std::vector<std::uint8_t> pcm(seconds * bytes_per_second);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = std::uint8_t(i * 31);
    return pcm;
}

class Loop {
public:
    Loop() : m_work(m_io.get_executor()), m_thread([this] { m_io.run(); }) {}
    ~Loop()
    {
        m_work.reset();
        m_io.stop();
        m_thread.join();
    }
    template<typename T>
    T run(boost::asio::awaitable<T> work)
    {
        return boost::asio::co_spawn(m_io, std::move(work), boost::asio::use_future).get();
    }

private:
    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    std::thread m_thread;
};

using Transcript = std::expected<std::optional<std::string>, AppError>;

boost::asio::awaitable<Transcript> transcribe(stt::WhisperPreset preset, net::HttpClient client, std::vector<std::uint8_t> const* pcm)
{
    stt::WhisperCompatProvider provider(std::move(preset), std::move(client));
    auto connecting = provider.connect({"key", std::nullopt, 16000, true});
    (void)co_await std::move(connecting);
    for (std::size_t offset = 0; offset < pcm->size(); offset += 640)
        (void)co_await provider.send_audio(std::span(*pcm).subspan(offset, 640));
    co_return co_await provider.finalize();
}

// Only finalize is timed: the buffering of the chunks happens while the user speaks.
boost::asio::awaitable<std::chrono::nanoseconds> timed_finalize(
    stt::WhisperPreset preset, net::HttpClient client, std::vector<std::uint8_t> const* pcm)
{
    stt::WhisperCompatProvider provider(std::move(preset), std::move(client));
    auto connecting = provider.connect({"key", std::nullopt, 16000, true});
    (void)co_await std::move(connecting);
    for (std::size_t offset = 0; offset < pcm->size(); offset += 640)
        (void)co_await provider.send_audio(std::span(*pcm).subspan(offset, 640));
    auto const start = std::chrono::steady_clock::now();
    auto transcript = co_await provider.finalize();
    auto const elapsed = std::chrono::steady_clock::now() - start;
    if (!transcript || !*transcript)
        throw std::runtime_error("transcription failed");
    co_return elapsed;
}

test::ScriptedResponse instant_answer()
{
    return test::ScriptedResponse::text(200, R"({"text":"a transcript"})", "application/json");
}

// From finalize to the request ready to go: WAV encoding of the buffer and the multipart form.
void BM_PrepareUpload(benchmark::State& state)
{
    auto const pcm = recording(std::size_t(state.range(0)));
    stt::WhisperPreset const preset {"custom-whisper", "http://127.0.0.1:1/v1/audio/transcriptions", "gigaam-v3", {}, true};
    stt::SttConfig const config {"key", "en", 16000, true};
    for (auto _ : state) {
        auto form = stt::prepare_upload(preset, config, pcm);
        benchmark::DoNotOptimize(form);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(pcm.size()));
}
BENCHMARK(BM_PrepareUpload)->Arg(60)->Unit(benchmark::kMillisecond);

// finalize against a local server that answers at once; the connection is already in the pool.
void BM_FinalizeWarm(benchmark::State& state)
{
    auto const pcm = recording(std::size_t(state.range(0)));
    test::HttpServer server;
    server.set_handler([](test::RecordedRequest const&) { return instant_answer(); });
    auto const preset = stt::custom_whisper_preset(server.url("/v1"), "m").value();
    Loop loop;
    // The application's shared client lives as long as the process, and so does its pool.
    net::HttpClient shared;
    loop.run(transcribe(preset, shared, &pcm)); // leaves a connection in the pool
    for (auto _ : state) {
        auto elapsed = loop.run(timed_finalize(preset, shared, &pcm));
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    state.counters["connections"] = double(server.connections_accepted());
}
BENCHMARK(BM_FinalizeWarm)->Arg(1)->Arg(60)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same with a server nobody has talked to yet: connection set-up included (plain TCP on
// loopback; a TLS endpoint adds its handshake on top).
void BM_FinalizeCold(benchmark::State& state)
{
    auto const pcm = recording(std::size_t(state.range(0)));
    Loop loop;
    net::HttpClient shared;
    std::size_t connections = 0;
    for (auto _ : state) {
        test::HttpServer server;
        server.set_handler([](test::RecordedRequest const&) { return instant_answer(); });
        auto const preset = stt::custom_whisper_preset(server.url("/v1"), "m").value();
        auto elapsed = loop.run(timed_finalize(preset, shared, &pcm));
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        connections += server.connections_accepted();
    }
    state.counters["connections_per_run"] = double(connections) / double(state.iterations());
}
BENCHMARK(BM_FinalizeCold)->Arg(1)->Arg(60)->UseManualTime()->Unit(benchmark::kMillisecond);

}
