// One `status` request and its answer over the instance socket, as `sayo status` makes it: the
// answer is the real status object of a desktop-like state. The GLib main loop never runs here
// (a UI thread that is busy or hung), and the second case keeps idle clients on the socket.
#include "commands/status_commands.hpp"
#include "hotkey/hotkey_status.hpp"
#include "platform/linux/single_instance.hpp"
#include "storage/config_manager.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lx = sayo::platform::linux_x11;
using namespace std::chrono_literals;

namespace {

struct Instance {
    std::filesystem::path dir;
    sayo::ManagedState state;
    std::unique_ptr<lx::SingleInstance> instance;

    Instance()
    {
        char name[] = "/tmp/sayo-bench-XXXXXX";
        dir = ::mkdtemp(name);
        state.hotkey_mode = std::make_shared<sayo::storage::HotkeyModeCache>("hold");
        state.hotkey_status = std::make_shared<sayo::hotkey::HotkeyStatusBoard>();
        state.hotkey_status->set({"Ctrl+/", sayo::hotkey::HotkeyBackend::X11, true, std::nullopt});
        auto acquired = lx::SingleInstance::acquire(dir);
        if (!acquired || acquired->first != lx::SingleInstance::Role::First)
            std::abort();
        instance = std::move(acquired->second);
        instance->listen([] {}, [this](std::string_view) { return sayo::commands::status_json(state).dump(); });
    }
    ~Instance()
    {
        instance.reset();
        std::filesystem::remove_all(dir);
    }
};

void ask(benchmark::State& st, Instance& i)
{
    for (auto _ : st) {
        auto reply = lx::ask_instance(i.dir, "status\n", 5s);
        if (reply.outcome != lx::InstanceReply::Outcome::Answered) {
            st.SkipWithError("no answer");
            return;
        }
        benchmark::DoNotOptimize(reply.text);
    }
}

void BM_StatusWithTheUiLoopStalled(benchmark::State& st)
{
    Instance i;
    ask(st, i);
}

void BM_StatusWithIdleClientsOnTheSocket(benchmark::State& st)
{
    Instance i;
    std::vector<int> idle;
    for (int n = 0; n < st.range(0); ++n) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, i.instance->socket_path().c_str(), sizeof addr.sun_path - 1);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        idle.push_back(fd);
    }
    ask(st, i);
    for (int fd : idle)
        ::close(fd);
}

}

BENCHMARK(BM_StatusWithTheUiLoopStalled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusWithIdleClientsOnTheSocket)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
