// Hotkey release → first character in the target, for the typing step alone: the Wayland virtual
// keyboard (a headless sway session, a native Wayland GTK window) beside XTest (Xvfb with
// openbox, an X11 GTK window), both typing "Привет 👋" as a dictation would.
//
// The recording stops at the release; that is when the app opens the injector ahead
// (`prepare`), and the text is known `transcription_ms` later (50: a local answer; 300: a fast
// speech service). -1: nothing opened ahead, the text known at the release (the injector opened
// when the text is there, as `sayo dictate` without a recording would).
// `release_to_first_char_ms` is the release → the window's first change, stamped by the window
// itself; `text_to_first_char_ms` the text known → that change. Median of the iterations.
// Run on demand: bench_typing_latency (needs sway, as scripts/bootstrap installs).
#include "desktop/x_session.hpp"
#include "platform/linux/virtual_keyboard_injector.hpp"
#include "platform/linux/xtest_injector.hpp"
#include "wayland/sway_session.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <thread>

using namespace sayo;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

namespace {

std::string const text = "Привет 👋";

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Figures {
    std::vector<double> release_to_char;
    std::vector<double> text_to_char;

    void report(benchmark::State& state) const
    {
        state.counters["release_to_first_char_ms"] = median(release_to_char);
        state.counters["text_to_first_char_ms"] = median(text_to_char);
    }
};

// One dictation's typing: prepare at the release, take and type once the text is known, then
// read when the window saw its first character.
template<typename Prepare, typename Take, typename Window>
bool type_once(Prepare prepare, Take take, Window& window, std::string const& before, Figures& figures, int transcription_ms)
{
    auto const released = Clock::now();
    std::thread opening;
    if (transcription_ms >= 0) {
        opening = std::thread(prepare);
        std::this_thread::sleep_for(std::chrono::milliseconds(transcription_ms));
    }
    auto const known = Clock::now();
    auto injector = take();
    if (opening.joinable())
        opening.join();
    if (!injector || !(*injector)->text(text))
        return false;
    if (window.wait_for_text(before + text) != before + text)
        return false;
    auto first = window.last_first_change();
    if (!first)
        return false;
    figures.release_to_char.push_back(ms(*first - released));
    figures.text_to_char.push_back(ms(*first - known));
    return true;
}

void BM_VirtualKeyboardOnSway(benchmark::State& state)
{
    if (auto why = test::SwaySession::unavailable()) {
        state.SkipWithError(why->c_str());
        return;
    }
    test::SwaySession session;
    session.enter();
    test::SessionTextWindow window(session, test::SessionTextWindow::Backend::Wayland);
    Figures figures;
    std::string typed;
    for (auto _ : state) {
        if (!type_once(&platform::linux_x11::VirtualKeyboardInjector::prepare, &platform::linux_x11::VirtualKeyboardInjector::take, window,
                typed, figures, static_cast<int>(state.range(0)))) {
            state.SkipWithError("the text did not arrive");
            return;
        }
        typed += text;
        std::this_thread::sleep_for(300ms);
    }
    figures.report(state);
}

void BM_XTestOnX11(benchmark::State& state)
{
    auto& session = test::DesktopSession::get();
    test::TextWindow window(session.display, {});
    Figures figures;
    std::string typed;
    for (auto _ : state) {
        if (!type_once(&platform::linux_x11::XTestInjector::prepare, &platform::linux_x11::XTestInjector::take, window, typed, figures,
                static_cast<int>(state.range(0)))) {
            state.SkipWithError("the text did not arrive");
            return;
        }
        typed += text;
        std::this_thread::sleep_for(300ms);
    }
    figures.report(state);
}

}

// XTest first: after a virtual keyboard, XWayland's keymap follows it (not an issue here, the X
// display is Xvfb, but the order keeps the two apart in time as well).
BENCHMARK(BM_XTestOnX11)->Arg(-1)->Arg(50)->Arg(300)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VirtualKeyboardOnSway)->Arg(-1)->Arg(50)->Arg(300)->Iterations(9)->Unit(benchmark::kMillisecond);
