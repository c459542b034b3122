// The local engine on tiny.en and base.en shapes (zero weights, written by the test script):
// load time, resident memory after the load, peak resident memory of the process, and the time
// to transcribe 5 s and 30 s of audio with the full 30 s window, and 5 s with a window cut to
// the audio (audio_ctx). Each model runs in a child process of its own, so the peaks are its own.
//
//     bench_local_whisper [--threads N] [--repeat N] [MODEL...]      (default: tiny.en base.en)
//
// Zero weights cost the same per step as real ones, but the decoder never meets an end token, so
// it decodes its full token budget for every window: the decode figures are an upper bound for
// speech (a real 5 s phrase is ~15-25 tokens); the encoder figures are what real weights cost.

#include "stt/local_whisper_engine.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace sayo::stt;

namespace {

// Decoder steps of one window when no end token comes: whisper.cpp's budget of n_text_ctx / 2
// less the prompt, as its timings report (219 for the English-only models).
constexpr double budget_steps = 219;

std::vector<float> speechlike(double seconds)
{
    // A few tones with a slow envelope: whatever it is, the encoder does the same work.
    std::vector<float> samples(std::size_t(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        double const t = double(i) / 16000.0;
        samples[i] = float(0.2 * std::sin(2 * M_PI * 220 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)) + 0.05 * std::sin(2 * M_PI * 1250 * t));
    }
    return samples;
}

double peak_mb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

int run_model(std::string const& kind, std::filesystem::path const& file, unsigned threads, int repeat)
{
    LocalWhisperEngine engine(std::chrono::hours(1), threads);
    if (auto loaded = engine.load(file); !loaded) {
        fmt::print(stderr, "{}: {}\n", kind, loaded.error().display());
        return 1;
    }
    auto const status = engine.status();
    fmt::print("{:8} load {:5} ms, +{:.0f} MB resident after load, file {:.0f} MB\n", kind, status.load_time.count(),
        double(status.memory_bytes) / 1e6, double(std::filesystem::file_size(file)) / 1e6);
    struct Case {
        double seconds;
        int audio_ctx;
    };
    // 5 s of audio fills 250 encoder frames; 256 is the smallest window that still holds it.
    Case const cases[] {{5, 0}, {30, 0}, {5, 256}, {5, 512}};
    for (auto const& c : cases) {
        auto const samples = speechlike(c.seconds);
        double best = 1e300, encode = 0, decode = 0;
        for (int i = 0; i < repeat; ++i) {
            LocalTranscribeStats stats;
            LocalTranscribeRequest request {samples, std::string("en"), {}, nullptr, c.audio_ctx};
            auto text = engine.transcribe(file, request, &stats);
            if (!text) {
                fmt::print(stderr, "{}: {}\n", kind, text.error().display());
                return 1;
            }
            if (double(stats.total.count()) < best) {
                best = double(stats.total.count());
                encode = stats.encode_ms;
                decode = stats.decode_ms;
            }
        }
        // The decoder ran its whole budget of steps (see above); a real phrase of 5 s takes ~25.
        double const phrase = best - decode * (budget_steps - 25);
        fmt::print("{:8} {:4.0f} s audio, window {:4}: {:6.0f} ms (encoder {:5.0f} ms, decoder {:5.1f} ms per token) ~{:5.0f} ms for a 25-token phrase\n",
            kind, c.seconds, c.audio_ctx ? c.audio_ctx : 1500, best, encode, decode, phrase);
    }
    fmt::print("{:8} peak resident memory of the process {:.0f} MB\n", kind, peak_mb());
    return 0;
}

}

int main(int argc, char** argv)
{
    unsigned threads = 0;
    int repeat = 2;
    std::vector<std::string> kinds;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--threads" && i + 1 < argc)
            threads = unsigned(std::atoi(argv[++i]));
        else if (arg == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else
            kinds.push_back(arg);
    }
    if (kinds.empty())
        kinds = {"tiny.en", "base.en"};
    auto const dir = std::filesystem::temp_directory_path() / fmt::format("sayo-bench-models-{}", getpid());
    std::filesystem::create_directories(dir);
    int failed = 0;
    for (auto const& kind : kinds) {
        auto const file = dir / (kind + ".bin");
        auto const command = fmt::format("'{}' '{}' '{}' '{}'", SAYO_PYTHON, SAYO_MAKE_GGML_MODEL, kind, file.string());
        if (std::system(command.c_str()) != 0) {
            fmt::print(stderr, "could not write the {} model\n", kind);
            failed = 1;
            continue;
        }
        std::fflush(stdout);
        pid_t const child = fork();
        if (child == 0) {
            int const code = run_model(kind, file, threads, repeat);
            std::fflush(stdout);
            _exit(code);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed = 1;
        std::filesystem::remove(file);
    }
    std::filesystem::remove_all(dir);
    return failed;
}
