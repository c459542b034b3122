#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace sayo::test {

struct ProcessResult {
    int exit_code {-1}; // -1 when killed by a signal or by the deadline
    std::string out;
    std::string err;
};

// Runs a program to its end with extra environment variables (an empty value unsets one),
// feeding it no input and collecting both outputs. A program still running at `deadline` is
// killed.
ProcessResult run_process(std::vector<std::string> const& argv, std::map<std::string, std::string> const& env = {},
    std::chrono::seconds deadline = std::chrono::seconds(60));

}
