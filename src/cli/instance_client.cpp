#include "cli/instance_client.hpp"

#include "core/data_dir.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#ifdef _WIN32
#include "platform/windows/instance_pipe.hpp"
#include "platform/windows/single_instance.hpp"
#else
#include "platform/linux/single_instance.hpp"
#endif

namespace sayo::cli {

namespace {

// The instance answers within milliseconds; this covers one that is still starting up.
constexpr std::chrono::milliseconds answer_wait {3000};

void say(std::string_view subcommand, std::string_view text)
{
    std::fprintf(stderr, "sayo %.*s: %.*s\n", int(subcommand.size()), subcommand.data(), int(text.size()), text.data());
}

int not_running()
{
    std::fputs("Sayo is not running\n", stderr);
    return instance_not_running;
}

}

namespace {

#ifdef _WIN32
namespace instance {
enum class Outcome { Answered, NotRunning, NoAnswer };
struct Reply {
    Outcome outcome;
    std::string text;
};

// The instance holds its named mutex for its whole life and answers on the pipe beside it.
Reply ask(std::string_view line)
{
    auto const dir = data_dir_path();
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, platform::win32::SingleInstance::mutex_name(dir).c_str());
    if (mutex == nullptr)
        return {Outcome::NotRunning, {}};
    CloseHandle(mutex);
    auto reply = platform::win32::ask_pipe(platform::win32::SingleInstance::pipe_name(dir), line, answer_wait);
    return {reply.outcome == platform::win32::PipeReply::Outcome::Answered ? Outcome::Answered : Outcome::NoAnswer, std::move(reply.text)};
}
}
#else
namespace instance {
using Outcome = platform::linux_x11::InstanceReply::Outcome;

platform::linux_x11::InstanceReply ask(std::string_view line)
{
    return platform::linux_x11::ask_instance(data_dir_path(), line, answer_wait);
}
}
#endif

}

int ask_running_instance(std::string_view subcommand, app::InstanceRequest request, Args args)
{
    if (!args.empty()) {
        say(subcommand, "takes no arguments");
        return instance_usage;
    }
    auto reply = instance::ask(app::request_line(request));
    switch (reply.outcome) {
    case instance::Outcome::NotRunning:
        return not_running();
    case instance::Outcome::NoAnswer:
        say(subcommand, reply.text);
        return instance_refused;
    case instance::Outcome::Answered:
        break;
    }
    if (reply.text.starts_with(app::error_prefix)) {
        say(subcommand, std::string_view(reply.text).substr(app::error_prefix.size()));
        return instance_refused;
    }
    if (request == app::InstanceRequest::Status) {
        std::printf("%s\n", reply.text.c_str());
        return instance_took_it;
    }
    if (reply.text != app::ok_answer) {
        say(subcommand, "unexpected answer from the running Sayo: " + reply.text);
        return instance_refused;
    }
    return instance_took_it;
}

}
