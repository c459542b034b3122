// Memory of the desktop application at rest: the proportional set size (PSS) of every process of
// the program (the UI process and WebKit's web and network processes), a few seconds after start,
// on a private Xvfb + openbox with a sound server (the virtual microphone's). Scenarios: sayo with start_minimized (main window hidden), sayo
// with the main window shown, and a bare two-window WebKitGTK program with WebKit's defaults and
// with our settings; and the CPU time all of them use in the following idle minute. Then sayo
// shown and closed to the tray, and sayo through a day's worth of dictations (the soak: 500
// short dictations started and stopped with `sayo toggle` against a local speech server on
// 127.0.0.1, the virtual microphone speaking, the text typed), PSS and USS before and after.
// USS and the anonymous pages are given beside PSS: PSS and USS both move with what else on the
// machine maps the same libraries; the anonymous pages (heaps, JavaScript) do not. Run on demand: bench_app_memory (one iteration
// each; figures in the counters; SAYO_SOAK_DICTATIONS=N for a shorter soak).
// bench/app/memory_breakdown.py splits the same figures per process and per kind.
#include "app/app_session.hpp"
#include "audio/virtual_mic.hpp"
#include "desktop/x_session.hpp"
#include "support/background_process.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace sayo;
using namespace std::chrono_literals;

namespace {

test::XDisplay& display()
{
    static test::XDisplay d(test::XDisplay::WindowManager::Openbox);
    return d;
}

std::map<int, int> parents()
{
    std::map<int, int> out;
    auto* dir = opendir("/proc");
    while (auto* e = readdir(dir)) {
        int pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        out[pid] = ppid;
    }
    closedir(dir);
    return out;
}

// From /proc/PID/smaps_rollup, KiB: PSS; USS (Private_Clean + Private_Dirty: the pages no other
// process maps); and the anonymous pages (heaps, JavaScript, stacks), which, unlike the other
// two, do not depend on what else runs on the machine.
struct Rollup {
    long pss {0};
    long uss {0};
    long anon {0};
};

Rollup rollup(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    Rollup r;
    auto value = [&line] { return std::stol(line.substr(line.find(':') + 1)); };
    while (std::getline(in, line)) {
        if (line.starts_with("Pss:"))
            r.pss = value();
        else if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:"))
            r.uss += value();
        else if (line.starts_with("Anonymous:"))
            r.anon = value();
    }
    return r;
}

struct Footprint {
    long total {0};
    long ui {0};
    long total_uss {0};
    long ui_uss {0};
    long total_anon {0};
    long ui_anon {0};
    int processes {0};
};

// PSS of `root` and all of its descendants.
Footprint footprint(int root)
{
    auto tree = parents();
    Footprint f;
    std::vector<int> todo {root};
    while (!todo.empty()) {
        int pid = todo.back();
        todo.pop_back();
        auto r = rollup(pid);
        f.total += r.pss;
        f.total_uss += r.uss;
        f.total_anon += r.anon;
        if (pid == root) {
            f.ui = r.pss;
            f.ui_uss = r.uss;
            f.ui_anon = r.anon;
        }
        ++f.processes;
        for (auto const& [child, parent] : tree)
            if (parent == pid)
                todo.push_back(child);
    }
    return f;
}

// CPU time (user + system, clock ticks) used so far by `root` and all of its descendants.
long cpu_ticks(int root)
{
    auto tree = parents();
    long ticks = 0;
    std::vector<int> todo {root};
    while (!todo.empty()) {
        int pid = todo.back();
        todo.pop_back();
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        if (auto close = text.rfind(')'); close != std::string::npos) {
            std::istringstream rest(text.substr(close + 2));
            std::string field;
            long utime = 0;
            long stime = 0;
            // Fields 3 to 13, then utime (14) and stime (15).
            for (int i = 3; i <= 13; ++i)
                rest >> field;
            rest >> utime >> stime;
            ticks += utime + stime;
        }
        for (auto const& [child, parent] : tree)
            if (parent == pid)
                todo.push_back(child);
    }
    return ticks;
}

void measure(benchmark::State& state, std::vector<std::string> argv, std::map<std::string, std::string> env)
{
    for (auto _ : state) {
        test::BackgroundProcess program(argv, env);
        // Start-up, page load and the first garbage collection settle within a few seconds.
        std::this_thread::sleep_for(8s);
        auto f = footprint(program.pid());
        state.counters["pss_total_MiB"] = double(f.total) / 1024.0;
        state.counters["pss_ui_MiB"] = double(f.ui) / 1024.0;
        state.counters["uss_total_MiB"] = double(f.total_uss) / 1024.0;
        state.counters["uss_ui_MiB"] = double(f.ui_uss) / 1024.0;
        state.counters["anon_total_MiB"] = double(f.total_anon) / 1024.0;
        state.counters["anon_ui_MiB"] = double(f.ui_anon) / 1024.0;
        state.counters["processes"] = f.processes;
        // Idle: what a minute of waiting costs (no polling loop, no endless animation), once the
        // start-up's last work (page scripts, the connection pre-warm) is over.
        std::this_thread::sleep_for(12s);
        auto before = cpu_ticks(program.pid());
        std::this_thread::sleep_for(60s);
        auto used = cpu_ticks(program.pid()) - before;
        state.counters["idle_cpu_ms_per_min"] = double(used) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    }
}

// A sound server, as on a desktop: dictations record through it.
test::VirtualMic const& sound_server()
{
    static test::VirtualMic mic;
    return mic;
}

std::map<std::string, std::string> sayo_env(test::TempDir const& dir, bool minimized)
{
    auto env = display().environment();
    for (auto const& [k, v] : sound_server().client_env())
        env[k] = v;
    env["SAYO_DATA_DIR"] = (dir / "data").string();
    std::filesystem::create_directories(dir / "data");
    std::ofstream(dir / "data" / "settings.json")
        << R"({"onboarding_completed":true,"app_config":{"start_minimized":)" << (minimized ? "true" : "false") << "}}";
    return env;
}

void BM_SayoStartMinimized(benchmark::State& state)
{
    test::TempDir dir;
    measure(state, {SAYO_BINARY}, sayo_env(dir, true));
}

void BM_SayoMainWindowShown(benchmark::State& state)
{
    test::TempDir dir;
    measure(state, {SAYO_BINARY}, sayo_env(dir, false));
}

void BM_BaselineWebKitDefaults(benchmark::State& state)
{
    measure(state, {SAYO_BASELINE}, display().environment());
}

void BM_BaselineWebKitDefaultsHidden(benchmark::State& state)
{
    measure(state, {SAYO_BASELINE, "--hidden"}, display().environment());
}

void BM_BaselineTuned(benchmark::State& state)
{
    measure(state, {SAYO_BASELINE, "--tuned"}, display().environment());
}

void report(benchmark::State& state, std::string const& prefix, Footprint const& f)
{
    state.counters[prefix + "pss_total_MiB"] = double(f.total) / 1024.0;
    state.counters[prefix + "pss_ui_MiB"] = double(f.ui) / 1024.0;
    state.counters[prefix + "uss_total_MiB"] = double(f.total_uss) / 1024.0;
    state.counters[prefix + "uss_ui_MiB"] = double(f.ui_uss) / 1024.0;
    state.counters[prefix + "anon_total_MiB"] = double(f.total_anon) / 1024.0;
    state.counters[prefix + "anon_ui_MiB"] = double(f.ui_anon) / 1024.0;
}

// Sayo with its main window shown, then closed to the tray (the window manager's close button)
// and left there a while: what the hidden window still holds.
void BM_SayoHiddenAfterShown(benchmark::State& state)
{
    test::TempDir dir;
    auto env = sayo_env(dir, false);
    for (auto _ : state) {
        test::SayoApp app(display(), test::SayoApp::Options {dir / "data", env, {}});
        if (!app.wait_for_log("Sayo от Nolvik started")) {
            state.SkipWithError("the app did not start");
            return;
        }
        std::this_thread::sleep_for(8s);
        report(state, "shown_", footprint(app.pid()));
        test::XTools x(display());
        auto window = x.find_window("Sayo от Nolvik");
        if (!window || !x.request_close(*window)) {
            state.SkipWithError("the main window could not be closed");
            return;
        }
        std::this_thread::sleep_for(20s);
        report(state, "hidden_", footprint(app.pid()));
        if (app.log().find("Sayo stopped") != std::string::npos) {
            state.SkipWithError("closing the main window ended the app");
            return;
        }
    }
}

// One dictation in toggle mode: started and stopped with `sayo toggle`, the microphone speaking
// in between; returns once the pipeline is idle again.
void toggle(std::map<std::string, std::string> const& env)
{
    auto r = test::run_process({SAYO_BINARY, "toggle"}, env, 30s);
    if (r.exit_code != 0)
        throw std::runtime_error("sayo toggle failed: " + r.err);
}

std::size_t count_in(std::string const& text, std::string const& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

struct Soak {
    test::SayoApp& app;
    test::VirtualMic const& mic;
    std::filesystem::path speech;
    std::size_t done {0};

    void dictate()
    {
        std::string const recording = R"(event pipeline:state "recording")";
        std::string const idle = R"(event pipeline:state "idle")";
        auto const log = app.log();
        auto const recordings = count_in(log, recording);
        auto const idles = count_in(log, idle);
        toggle(app.env());
        if (!test::eventually([&] { return count_in(app.log(), recording) > recordings; }, 30s))
            throw std::runtime_error("no recording after dictation " + std::to_string(done));
        auto player = mic.speak(speech);
        std::this_thread::sleep_for(700ms);
        toggle(app.env());
        if (!test::eventually([&] { return count_in(app.log(), idle) > idles; }, 60s))
            throw std::runtime_error("not idle again after dictation " + std::to_string(done));
        ++done;
    }
};

// A day of dictations: after start-up and a few dictations that load what the first ones need,
// the footprint at rest; then the soak; then the footprint at rest again. What stays beyond
// noise is a leak.
void BM_SayoSoak(benchmark::State& state)
{
    std::size_t dictations = 500;
    if (char const* n = std::getenv("SAYO_SOAK_DICTATIONS"); n && std::atoi(n) > 0)
        dictations = std::size_t(std::atoi(n));
    test::TempDir dir;
    auto const& mic = sound_server();
    test::HttpServer speech;
    speech.set_handler([](test::RecordedRequest const& r) {
        if (r.method != "POST")
            return test::ScriptedResponse::text(200, "");
        return test::ScriptedResponse::text(200, R"({"text":"soak"})", "application/json");
    });
    auto env = sayo_env(dir, true);
    env["SAYO_CLOUD_BASE_URL"] = speech.url("/v1");
    env["SAYO_LOG"] = "debug";
    test::invoke(env, "update_config",
        {{"config", {{"stt_custom_api_key", "cloud-key"}, {"start_minimized", true}, {"output_mode", "keyboard"}, {"hotkey_mode", "toggle"}}}});
    for (auto _ : state) {
        test::SayoApp app(display(), test::SayoApp::Options {dir / "data", env, {}});
        if (!app.wait_for_log("Sayo от Nolvik started")) {
            state.SkipWithError("the app did not start");
            return;
        }
        Soak soak {app, mic, mic.make_speech("one two three")};
        try {
            for (int i = 0; i < 10; ++i)
                soak.dictate();
            // At rest: the free heap goes back five seconds after the last dictation.
            std::this_thread::sleep_for(20s);
            auto before = footprint(app.pid());
            auto const started = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < dictations; ++i)
                soak.dictate();
            auto const took = std::chrono::steady_clock::now() - started;
            std::this_thread::sleep_for(20s);
            auto after = footprint(app.pid());
            report(state, "before_", before);
            report(state, "after_", after);
            state.counters["pss_growth_MiB"] = double(after.total - before.total) / 1024.0;
            state.counters["uss_growth_MiB"] = double(after.total_uss - before.total_uss) / 1024.0;
            state.counters["anon_growth_MiB"] = double(after.total_anon - before.total_anon) / 1024.0;
            state.counters["dictations"] = double(dictations);
            state.counters["uploads"] = double(speech.requests().size());
            state.counters["s_per_dictation"] = std::chrono::duration<double>(took).count() / double(dictations);
        } catch (std::exception const& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
}

}

BENCHMARK(BM_SayoStartMinimized)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SayoMainWindowShown)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BaselineWebKitDefaults)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BaselineWebKitDefaultsHidden)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BaselineTuned)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SayoHiddenAfterShown)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SayoSoak)->Iterations(1)->Unit(benchmark::kSecond);
