#include "cli/instance_client.hpp"

#include "core/data_dir.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#ifdef _WIN32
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

#ifdef _WIN32
// The Windows instance is found through its named mutex, but has no channel for requests yet:
// this says truthfully whether it runs, and that it cannot be asked.
int ask_running_instance(std::string_view subcommand, app::InstanceRequest, Args args)
{
    if (!args.empty()) {
        say(subcommand, "takes no arguments");
        return instance_usage;
    }
    auto name = platform::win32::SingleInstance::mutex_name(data_dir_path());
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (mutex == nullptr)
        return not_running();
    CloseHandle(mutex);
    say(subcommand, "Sayo is running, but this Windows build cannot pass requests to it yet");
    return instance_refused;
}
#else
int ask_running_instance(std::string_view subcommand, app::InstanceRequest request, Args args)
{
    if (!args.empty()) {
        say(subcommand, "takes no arguments");
        return instance_usage;
    }
    auto reply = platform::linux_x11::ask_instance(data_dir_path(), app::request_line(request), answer_wait);
    switch (reply.outcome) {
    case platform::linux_x11::InstanceReply::Outcome::NotRunning:
        return not_running();
    case platform::linux_x11::InstanceReply::Outcome::NoAnswer:
        say(subcommand, reply.text);
        return instance_refused;
    case platform::linux_x11::InstanceReply::Outcome::Answered:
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
#endif

}
