#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sayo::test {

// A program started by a test, with extra environment variables (an empty value unsets one) and
// both outputs written to one file. The destructor kills it (by its own pid only) if it still runs.
class ChildProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    ChildProcess(std::vector<std::string> const& argv, std::map<std::string, std::string> const& env,
        std::filesystem::path const& output, bool new_session = false);
    ~ChildProcess();
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    pid_t pid() const { return m_pid; }

    // The exit code once the program has ended within `timeout` (-1 when a signal ended it).
    std::optional<int> wait_for(std::chrono::milliseconds timeout);

    // SIGTERM, then SIGKILL if it has not ended within `grace`; reaps it.
    void terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

private:
    pid_t m_pid {-1};
    std::optional<int> m_exit;
};

// Runs a program to its end (killed at `deadline`) and returns its exit code and output.
struct RunResult {
    std::optional<int> exit_code; // nullopt: killed at the deadline
    std::string output;
};
RunResult run_to_end(std::vector<std::string> const& argv, std::map<std::string, std::string> const& env,
    std::filesystem::path const& scratch_dir, std::chrono::milliseconds deadline);

std::string read_file(std::filesystem::path const& path);

}
