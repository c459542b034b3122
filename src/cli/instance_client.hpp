#pragma once

#include "app/instance_requests.hpp"
#include "cli/subcommands.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace sayo::cli {

// Exit codes of the subcommands that ask the running desktop application.
inline constexpr int instance_took_it = 0;
inline constexpr int instance_refused = 1;
inline constexpr int instance_usage = 2;
inline constexpr int instance_not_running = 3;

// What came of one request line sent to the instance of the data directory.
struct InstanceAnswer {
    enum class Outcome : std::uint8_t { NotRunning, NoAnswer, Answered };
    Outcome outcome {Outcome::NotRunning};
    // The answer line without its line feed, or what went wrong.
    std::string text;
};

// Sends `request_line` ("status\n") to the running desktop application (its socket on Linux,
// its pipe on Windows) and waits up to `wait` for the answer.
InstanceAnswer ask_instance(std::string_view request_line, std::chrono::milliseconds wait);

// Sends `request` to the instance of the data directory and reports what came of it: the answer
// line on stdout for status, nothing for the others; "Sayo is not running" on stderr (exit 3)
// only when no instance holds the data directory, anything else that went wrong on stderr.
int ask_running_instance(std::string_view subcommand, app::InstanceRequest request, Args args);

}
