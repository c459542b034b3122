// Latency of the real application, as a user feels it: the hotkey pressed → the first chunk of
// audio taken from the (virtual) microphone, and the hotkey released → the first character in
// the target window, for a 5 s utterance against a local speech service that answers at once —
// a Whisper-compatible upload, and a streaming service (Deepgram's protocol over TLS). Times come
// from the app's debug log (millisecond stamps) and from watching the target window's text.
// Run on demand: bench_app_latency (figures in the counters, milliseconds).
#include "app/desktop_dictation.hpp"
#include "support/ws_server.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <iomanip>
#include <sstream>

using namespace sayo;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

namespace {

// The stamp of the first log line after `from` that holds `what`, as a time point.
std::optional<Clock::time_point> logged_at(std::string const& log, std::string const& what, std::size_t from = 0)
{
    auto at = log.find(what, from);
    if (at == std::string::npos)
        return std::nullopt;
    auto line = log.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    // "2026-12-14T14:13:59.565Z ..."
    std::tm tm {};
    std::istringstream in(log.substr(line, 23));
    in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
    int millis = std::stoi(log.substr(line + 20, 3));
    return Clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(millis);
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures {
    std::vector<double> press_to_chunk;
    std::vector<double> release_to_character;
    std::vector<double> own_time;

    static double median(std::vector<double> v)
    {
        if (v.empty())
            return -1;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    void report(benchmark::State& state) const
    {
        state.counters["press_to_first_chunk_ms"] = median(press_to_chunk);
        state.counters["release_to_first_char_ms"] = median(release_to_character);
        state.counters["sayo_own_ms"] = median(own_time);
    }
};

// One dictation of about five seconds; the text is watched from the release on.
void dictate_once(test::DesktopDictation& f, std::string const& expected, Figures& figures)
{
    auto const log_before = f.app->log().size();
    auto const recordings = f.times_in_log(test::state_line("recording"));
    auto const idles = f.times_in_log(test::state_line("idle"));
    f.press_hotkey();
    if (!f.wait_for_state("recording", recordings + 1))
        throw std::runtime_error("no recording");
    auto player = f.mic.speak(f.mic.make_speech("This is a sentence of about five seconds, spoken to measure the latency."));
    std::this_thread::sleep_for(5s);
    auto const released = Clock::now();
    f.release_hotkey();
    Clock::time_point first_character {};
    while (Clock::now() - released < 30s) {
        if (!f.target->text().empty()) {
            first_character = Clock::now();
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    if (f.target->wait_for_text(expected, 30s) != expected)
        throw std::runtime_error("the text did not arrive: " + f.target->text());
    f.wait_for_state("idle", idles + 1);
    auto log = f.app->log();
    auto recording = logged_at(log, test::state_line("recording"), log_before);
    auto chunk = logged_at(log, "First audio chunk taken", log_before);
    auto transcribing = logged_at(log, test::state_line("transcribing"), log_before);
    auto outputting = logged_at(log, test::state_line("outputting"), log_before);
    if (recording && chunk)
        figures.press_to_chunk.push_back(ms(*chunk - *recording));
    figures.release_to_character.push_back(ms(first_character - released));
    // Sayo's own share: from the release being handled to the output step, less the service's
    // answer time, which is nil for a local server answering at once.
    if (transcribing && outputting)
        figures.own_time.push_back(ms(*outputting - *transcribing));
    // Ready for the next round: an empty target.
    f.keys({"key", "ctrl+a", "BackSpace"});
    f.target->wait_for_text("", 10s);
}

void BM_WhisperUpload(benchmark::State& state)
{
    test::DesktopDictation f;
    f.start();
    f.answer_speech("latency");
    Figures figures;
    for (auto _ : state)
        for (int i = 0; i < 3; ++i)
            dictate_once(f, "latency", figures);
    figures.report(state);
}
BENCHMARK(BM_WhisperUpload)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StreamingService(benchmark::State& state)
{
    test::DesktopDictation f({.tls = true});
    test::WsServer deepgram(*f.tls, [](test::WsSession& s) {
        // A final result soon after the audio began, then the rest as the closing message comes.
        for (int i = 0; i < 10; ++i)
            s.receive();
        s.send_text(R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":"streamed","confidence":0.9}]}})");
        s.receive_until_close();
    });
    f.app_env["SAYO_DEEPGRAM_WS_ORIGIN"] = deepgram.origin();
    f.start({{"stt_provider", "deepgram"}, {"stt_api_key", "dg-key"}}, true);
    Figures figures;
    for (auto _ : state)
        for (int i = 0; i < 3; ++i)
            dictate_once(f, "streamed", figures);
    figures.report(state);
}
BENCHMARK(BM_StreamingService)->Iterations(1)->Unit(benchmark::kMillisecond);

}
