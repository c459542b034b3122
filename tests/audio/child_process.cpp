/*
 * Starts a program with posix_spawnp, polls for its end with waitpid and stops it with signals.
 * Both outputs go to a file, so a child cannot stall on a full pipe and its text can be read while
 * it runs. The remembered exit code marks a child that was already reaped: once it is set, waiting
 * returns at once and no signal is sent to that pid. run_to_end ties these steps together for
 * programs that finish by themselves.
 */
#include "child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sayo::test {

ChildProcess::ChildProcess(std::vector<std::string> const& argv, std::map<std::string, std::string> const& env,
    std::filesystem::path const& output, bool new_session)
{
    // A map lets the caller's entries replace inherited ones, so no name appears twice. Entries
    // are split at the first '=', so "A=b=c" gives A the value "b=c".
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string_view::npos)
            merged[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    }
    for (auto const& [key, value] : env) {
        if (value.empty())
            merged.erase(key);
        else
            merged[key] = value;
    }
    std::vector<std::string> env_strings;
    for (auto const& [key, value] : merged)
        env_strings.push_back(key + "=" + value);
    // The pointers refer into env_strings, so they are collected after the last push_back; a
    // growing vector could move the strings.
    std::vector<char*> envp;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptor 2 is duplicated from 1, not opened again, so both share one file offset and do
    // not overwrite each other's text.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (new_session)
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(rc) below.
    // argv needs at least one element, the program name.
    int const rc = posix_spawnp(&m_pid, argp[0], &actions, &attr, argp.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

ChildProcess::~ChildProcess()
{
    if (!m_exit)
        terminate();
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout)
{
    // The deadline is tested after waitpid, so a timeout of 0 ms still polls once and can report
    // an ended child.
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_exit) {
        int status = 0;
        pid_t const r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid)
            m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        else if (r < 0 && errno != EINTR)
            m_exit = -1;
        else if (std::chrono::steady_clock::now() >= deadline)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_exit;
}

void ChildProcess::terminate(std::chrono::milliseconds grace)
{
    // After reaping, the pid may belong to another process. A pid of -1 or 0 would make kill
    // signal many processes at once.
    if (m_exit || m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    // This asks whether an exit code is present, so an exit with code 0 counts as ended.
    if (!wait_for(grace)) {
        ::kill(m_pid, SIGKILL);
        wait_for(std::chrono::milliseconds(5000));
    }
}

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened yields an empty string, not an error.
    s << in.rdbuf();
    return s.str();
}

RunResult run_to_end(std::vector<std::string> const& argv, std::map<std::string, std::string> const& env,
    std::filesystem::path const& scratch_dir, std::chrono::milliseconds deadline)
{
    static int counter = 0;
    auto const output = scratch_dir / ("run-" + std::to_string(++counter) + ".out");
    ChildProcess child(argv, env, output);
    RunResult result;
    result.exit_code = child.wait_for(deadline);
    // The result keeps nullopt although terminate reaps the child, and the output is read after
    // that, so it includes the last text written.
    if (!result.exit_code)
        child.terminate();
    result.output = read_file(output);
    return result;
}

}
