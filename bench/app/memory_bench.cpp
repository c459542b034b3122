// Memory of the desktop application at rest: the proportional set size (PSS) of every process of
// the program (the UI process and WebKit's web and network processes), a few seconds after start,
// on a private Xvfb + openbox. Scenarios: sayo with start_minimized (main window hidden), sayo
// with the main window shown, and a bare two-window WebKitGTK program with WebKit's defaults and
// with our settings; and the CPU time all of them use in the following idle minute. Run on demand:
// bench_app_memory (one iteration each; figures in the counters). bench/app/memory_breakdown.py
// splits the same figures per process and per kind, minimized, shown and hidden again.
#include "desktop/x_session.hpp"
#include "support/background_process.hpp"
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

long pss_kib(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("Pss:"))
            return std::stol(line.substr(4));
    return 0;
}

struct Footprint {
    long total {0};
    long ui {0};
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
        long pss = pss_kib(pid);
        f.total += pss;
        if (pid == root)
            f.ui = pss;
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

std::map<std::string, std::string> sayo_env(test::TempDir const& dir, bool minimized)
{
    auto env = display().environment();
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

}

BENCHMARK(BM_SayoStartMinimized)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SayoMainWindowShown)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BaselineWebKitDefaults)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BaselineWebKitDefaultsHidden)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BaselineTuned)->Iterations(1)->Unit(benchmark::kSecond);
