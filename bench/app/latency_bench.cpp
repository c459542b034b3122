// Latency of the real application, as a user feels it: the hotkey pressed → the pipeline in its
// "recording" state → the first chunk of audio taken from the (virtual) microphone, and the
// hotkey released → the first character in the target window, for a 5 s utterance against a
// local speech service that answers at once — a Whisper-compatible upload, and a streaming
// service (Deepgram's protocol over TLS) that either gave the whole text while the user spoke or
// sends the last phrase 300 ms after the closing message.
//
// The key press and release are stamped at the X event: the keys go in as XTest requests on a
// connection of our own, stamped just before the request and confirmed by a round trip (the
// largest press window is in `press_stamp_window_ms`). The app's times come from its debug log
// (millisecond stamps, cut down to the millisecond), the first character from the target window,
// which stamps the first change of its text as it happens. `service_round_ms` is the request's
// round trip, from the request leaving to its answer parsed (the upload and the answer; for
// streaming, the closing message sent → the service's last word or close); `sayo_own_ms` is the rest of
// release → the first character's keys sent; `target_shows_it_ms` is keys sent → the target's
// first change (the target reads the key map that binding the character changed, then the key).
// Run on demand: bench_app_latency (figures in the counters, milliseconds).
#include "app/desktop_dictation.hpp"
#include "support/ws_server.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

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

// Key events sent as a keyboard sends them (XTest, by key code) on a connection of our own.
class XTestKeys {
public:
    explicit XTestKeys(std::string const& display)
    {
        m_c = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(m_c))
            throw std::runtime_error("cannot connect to " + display);
    }
    ~XTestKeys() { xcb_disconnect(m_c); }
    XTestKeys(XTestKeys const&) = delete;
    XTestKeys& operator=(XTestKeys const&) = delete;

    struct Sent {
        Clock::time_point at;    // just before the request left
        Clock::duration window; // until the server had answered a request sent after it
    };

    Sent press(std::string const& keycode) { return send(XCB_KEY_PRESS, keycode); }
    Sent release(std::string const& keycode) { return send(XCB_KEY_RELEASE, keycode); }

private:
    Sent send(uint8_t type, std::string const& keycode)
    {
        auto const at = Clock::now();
        xcb_test_fake_input(m_c, type, uint8_t(std::stoi(keycode)), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        // The server handles requests in order: once this answer is back, the event is out.
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
        auto const done = Clock::now();
        if (xcb_connection_has_error(m_c))
            throw std::runtime_error("the X connection failed");
        return {at, done - at};
    }

    xcb_connection_t* m_c {nullptr};
};

struct Figures {
    std::vector<double> press_to_recording;
    std::vector<double> press_to_chunk;
    std::vector<double> recording_to_chunk;
    std::vector<double> release_to_character;
    std::vector<double> service_round;
    std::vector<double> output_to_character;
    std::vector<double> own_time;
    std::vector<double> release_to_keys;
    std::vector<double> target_time;
    double press_window {0};

    static double median(std::vector<double> v)
    {
        if (v.empty())
            return -1;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    void report(benchmark::State& state) const
    {
        state.counters["press_to_recording_ms"] = median(press_to_recording);
        state.counters["press_to_first_chunk_ms"] = median(press_to_chunk);
        state.counters["recording_to_first_chunk_ms"] = median(recording_to_chunk);
        state.counters["release_to_first_char_ms"] = median(release_to_character);
        state.counters["service_round_ms"] = median(service_round);
        state.counters["outputting_to_first_char_ms"] = median(output_to_character);
        state.counters["sayo_own_ms"] = median(own_time);
        state.counters["release_to_keys_sent_ms"] = median(release_to_keys);
        state.counters["target_shows_it_ms"] = median(target_time);
        state.counters["press_stamp_window_ms"] = press_window;
    }
};

// One dictation of about five seconds; the text is watched from the release on. `service_from`
// and `service_to` are the log lines between which the speech service has the word (the request
// and its answer, or the end of a stream and the service's last result): what is left of the
// release → first character time is Sayo's own.
void dictate_once(test::DesktopDictation& f, XTestKeys& keys, std::string const& expected, Figures& figures, std::string const& service_from,
    std::string const& service_to)
{
    auto const log_before = f.app->log().size();
    auto const recordings = f.times_in_log(test::state_line("recording"));
    auto const idles = f.times_in_log(test::state_line("idle"));
    keys.press(f.ctrl);
    auto const pressed = keys.press(f.slash); // the shortcut is complete with this one
    if (!f.wait_for_state("recording", recordings + 1))
        throw std::runtime_error("no recording");
    auto player = f.mic.speak(f.mic.make_speech("This is a sentence of about five seconds, spoken to measure the latency."));
    std::this_thread::sleep_for(5s);
    auto const released = keys.release(f.slash).at;
    keys.release(f.ctrl);
    if (f.target->wait_for_text(expected, 30s) != expected)
        throw std::runtime_error("the text did not arrive: " + f.target->text());
    // The window stamps the first change of a batch when it happens (it writes its file a little
    // later, as editors do).
    auto const first_character = f.target->last_first_change();
    if (!first_character)
        throw std::runtime_error("the target window stamped no change");
    f.wait_for_state("idle", idles + 1);
    auto log = f.app->log();
    // SAYO_BENCH_LOG=FILE keeps the app's log of each dictation, to see where the time went.
    if (char const* keep = std::getenv("SAYO_BENCH_LOG"))
        std::ofstream(keep, std::ios::app) << log.substr(log_before) << "----\n";
    auto recording = logged_at(log, test::state_line("recording"), log_before);
    // The chunk's time is when the microphone delivered it, which the line gives as an offset.
    auto chunk = logged_at(log, "First audio chunk taken", log_before);
    if (chunk) {
        auto const line = log.find("First audio chunk taken", log_before);
        auto const offset = log.find('(', line);
        if (offset != std::string::npos)
            *chunk -= std::chrono::milliseconds(std::stoi(log.substr(offset + 1)));
    }
    auto outputting = logged_at(log, test::state_line("outputting"), log_before);
    auto keys_sent = logged_at(log, "First character's keys sent", log_before);
    auto service_start = logged_at(log, service_from, log_before);
    auto service_end = logged_at(log, service_to, log_before);
    figures.press_window = std::max(figures.press_window, ms(pressed.window));
    if (recording)
        figures.press_to_recording.push_back(ms(*recording - pressed.at));
    if (chunk)
        figures.press_to_chunk.push_back(ms(*chunk - pressed.at));
    if (recording && chunk)
        figures.recording_to_chunk.push_back(ms(*chunk - *recording));
    auto const total = ms(*first_character - released);
    figures.release_to_character.push_back(total);
    if (outputting)
        figures.output_to_character.push_back(ms(*first_character - *outputting));
    if (keys_sent) {
        figures.release_to_keys.push_back(ms(*keys_sent - released));
        figures.target_time.push_back(ms(*first_character - *keys_sent));
    }
    if (service_start && service_end && keys_sent) {
        figures.service_round.push_back(ms(*service_end - *service_start));
        figures.own_time.push_back(ms(*keys_sent - released) - ms(*service_end - *service_start));
    }
    // Ready for the next round: an empty target.
    f.keys({"key", "ctrl+a", "BackSpace"});
    f.target->wait_for_text("", 10s);
}

void BM_WhisperUpload(benchmark::State& state)
{
    test::DesktopDictation f;
    f.start();
    f.answer_speech("latency");
    XTestKeys keys(f.display.name());
    Figures figures;
    for (auto _ : state)
        for (int i = 0; i < 3; ++i)
            dictate_once(f, keys, "latency", figures, "sending", "transcription:");
    figures.report(state);
}
BENCHMARK(BM_WhisperUpload)->Iterations(1)->Unit(benchmark::kMillisecond);

// The end of a Deepgram session as the service gives it: after CloseStream, once `settle` has
// passed, the results of the audio not settled yet (`last`, when given), its summary and its close.
void end_session(test::WsSession& s, std::chrono::milliseconds settle, std::string const& last)
{
    while (auto frame = s.receive(30s)) {
        if (frame->kind == test::WsFrame::Kind::Close)
            return;
        if (frame->kind == test::WsFrame::Kind::Text && frame->data == R"({"type":"CloseStream"})")
            break;
    }
    s.wait(settle);
    if (!last.empty())
        s.send_text(R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":")" + last + R"(","confidence":0.9}]}})");
    s.send_text(R"({"type":"Metadata","request_id":"bench","duration":5.0,"channels":1})");
    s.close();
}

void run_streaming(benchmark::State& state, test::WsServer::Script script)
{
    test::DesktopDictation f({.tls = true});
    test::WsServer deepgram(*f.tls, std::move(script));
    f.app_env["SAYO_DEEPGRAM_WS_ORIGIN"] = deepgram.origin();
    f.start({{"stt_provider", "deepgram"}, {"stt_api_key", "dg-key"}}, true);
    XTestKeys keys(f.display.name());
    Figures figures;
    try {
        for (auto _ : state)
            for (int i = 0; i < 3; ++i)
                dictate_once(f, keys, "streamed", figures, "closing message sent", "Deepgram disconnected");
    } catch (std::exception const& e) {
        state.SkipWithError(e.what());
        return;
    }
    figures.report(state);
}

// The whole text came while the user spoke; the service ends the session at once.
void BM_StreamingService(benchmark::State& state)
{
    run_streaming(state, [](test::WsSession& s) {
        for (int i = 0; i < 10; ++i)
            s.receive();
        s.send_text(R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":"streamed","confidence":0.9}]}})");
        end_session(s, 0ms, "");
    });
}
BENCHMARK(BM_StreamingService)->Iterations(1)->Unit(benchmark::kMillisecond);

// The last phrase (here the whole text) comes 300 ms after CloseStream, as the service settles the
// rest of the audio; then its summary and its close.
void BM_StreamingServiceLastPhraseAfterClosing(benchmark::State& state)
{
    run_streaming(state, [](test::WsSession& s) { end_session(s, 300ms, "streamed"); });
}
BENCHMARK(BM_StreamingServiceLastPhraseAfterClosing)->Iterations(1)->Unit(benchmark::kMillisecond);

}
