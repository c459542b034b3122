/*
 * Carries one request line from a command-line process to the desktop application of the same data
 * directory, and turns what comes back into console text and an exit code. ask_instance has one
 * body per platform; both reduce the platform's reply to the same three outcomes, so
 * ask_running_instance needs no platform code. That function checks the arguments, sends the
 * request, and then sorts an answered line into error, status or plain acknowledgement.
 */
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
    // `%.*s` takes a length and a pointer, because a string_view need not end in a zero byte.
    std::fprintf(stderr, "sayo %.*s: %.*s\n", int(subcommand.size()), subcommand.data(), int(text.size()), text.data());
}

int not_running()
{
    std::fputs("Sayo is not running\n", stderr);
    return instance_not_running;
}

}

#ifdef _WIN32
// The instance holds its named mutex for its whole life and answers on the pipe beside it.
InstanceAnswer ask_instance(std::string_view request_line, std::chrono::milliseconds wait)
{
    auto const dir = data_dir_path();
    // Opened, not created: a probe that created the mutex would itself make an instance seem to be
    // running.
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, platform::win32::SingleInstance::mutex_name(dir).c_str());
    if (mutex == nullptr)
        return {InstanceAnswer::Outcome::NotRunning, {}};
    // A named mutex exists while any handle to it is open, so holding this one during the wait
    // could make an instance that has exited look alive.
    CloseHandle(mutex);
    auto reply = platform::win32::ask_pipe(platform::win32::SingleInstance::pipe_name(dir), request_line, wait);
    // The mutex has already shown that an instance exists, so every pipe outcome except Answered
    // becomes NoAnswer, even if the instance exits between the two steps.
    return {reply.outcome == platform::win32::PipeReply::Outcome::Answered ? InstanceAnswer::Outcome::Answered : InstanceAnswer::Outcome::NoAnswer,
        std::move(reply.text)};
}
#else
InstanceAnswer ask_instance(std::string_view request_line, std::chrono::milliseconds wait)
{
    using Outcome = platform::linux_x11::InstanceReply::Outcome;
    auto reply = platform::linux_x11::ask_instance(data_dir_path(), request_line, wait);
    switch (reply.outcome) {
    case Outcome::NotRunning: return {InstanceAnswer::Outcome::NotRunning, {}};
    case Outcome::NoAnswer: return {InstanceAnswer::Outcome::NoAnswer, std::move(reply.text)};
    case Outcome::Answered: break;
    }
    return {InstanceAnswer::Outcome::Answered, std::move(reply.text)};
}
#endif

int ask_running_instance(std::string_view subcommand, app::InstanceRequest request, Args args)
{
    // Refused before anything is sent, so `sayo stop now` exits with 2 and leaves a running
    // dictation alone.
    if (!args.empty()) {
        say(subcommand, "takes no arguments");
        return instance_usage;
    }
    auto reply = ask_instance(app::request_line(request), answer_wait);
    switch (reply.outcome) {
    case InstanceAnswer::Outcome::NotRunning:
        return not_running();
    case InstanceAnswer::Outcome::NoAnswer:
        say(subcommand, reply.text);
        return instance_refused;
    case InstanceAnswer::Outcome::Answered:
        break;
    }
    // Tested before the kind of request, so a refused status goes to stderr with exit 1 and a
    // script never reads the error from stdout as a result.
    if (reply.text.starts_with(app::error_prefix)) {
        say(subcommand, std::string_view(reply.text).substr(app::error_prefix.size()));
        return instance_refused;
    }
    if (request == app::InstanceRequest::Status) {
        std::printf("%s\n", reply.text.c_str());
        return instance_took_it;
    }
    // Requests other than status must be answered with exactly ok_answer; any other text is shown
    // and counts as refused.
    if (reply.text != app::ok_answer) {
        say(subcommand, "unexpected answer from the running Sayo: " + reply.text);
        return instance_refused;
    }
    return instance_took_it;
}

}
