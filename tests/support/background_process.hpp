#pragma once

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sayo::test {

// A helper program (a D-Bus daemon, a keyring, a display server) that runs while a test needs
// it. The destructor ends exactly the process it started: SIGTERM, then SIGKILL after a second.
class BackgroundProcess {
public:
    // `env` adds or replaces variables (an empty value unsets one); `input` is written to the
    // program's standard input, which is then closed.
    BackgroundProcess(std::vector<std::string> const& argv, std::map<std::string, std::string> const& env = {}, std::string const& input = {});
    ~BackgroundProcess();
    BackgroundProcess(BackgroundProcess const&) = delete;
    BackgroundProcess& operator=(BackgroundProcess const&) = delete;

    pid_t pid() const { return m_pid; }
    // The next line the program prints on stdout, or an empty text at end of output or deadline.
    std::string read_line(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    bool running();

private:
    pid_t m_pid {-1};
    int m_stdout {-1};
    std::string m_buffer;
};

// Environment of this process with `changes` applied, as "NAME=value" entries.
std::vector<std::string> environment_with(std::map<std::string, std::string> const& changes);

// The argument and environment vectors that posix_spawn wants, kept alive together.
struct SpawnArguments {
    SpawnArguments(std::vector<std::string> const& args, std::map<std::string, std::string> const& env);
    std::vector<std::string> env_strings;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

}
