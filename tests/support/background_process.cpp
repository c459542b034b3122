/*
 * Starts a helper program with pipes on its standard input and output, hands out its output line
 * by line and ends it on destruction. The constructor turns the arguments and the merged
 * environment into pointer arrays, spawns the child and keeps its process number and the reading
 * end. running() and the destructor both reap the child, and m_pid tells them whether that has
 * happened.
 */
#include "support/background_process.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sayo::test {

std::vector<std::string> environment_with(std::map<std::string, std::string> const& changes)
{
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        // Only the first '=' splits, so "A=b=c" gives the name A and the value "b=c".
        vars[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (auto const& [k, v] : changes) {
        if (v.empty())
            vars.erase(k);
        else
            vars[k] = v;
    }
    std::vector<std::string> out;
    for (auto const& [k, v] : vars)
        out.push_back(k + "=" + v);
    return out;
}

SpawnArguments::SpawnArguments(std::vector<std::string> const& args, std::map<std::string, std::string> const& env)
    : env_strings(environment_with(env))
{
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    // These pointers borrow from the caller's strings, while envp points into env_strings, so args
    // must outlive this object.
    for (auto const& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
}

BackgroundProcess::BackgroundProcess(std::vector<std::string> const& argv, std::map<std::string, std::string> const& env, std::string const& input)
{
    SpawnArguments spawn(argv, env);

    int in_pipe[2], out_pipe[2];
    // Close-on-exec leaves the child only the copies that dup2 makes on 0 and 1. If it also
    // inherited in_pipe[1], its standard input would never reach the end.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that a terminal's signals do not reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = posix_spawnp(&m_pid, spawn.argv[0], &actions, &attr, spawn.argv.data(), spawn.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(in_pipe[0]);
    // read() reports the end of output only when no writer is left, so the parent's copy has to
    // go.
    close(out_pipe[1]);
    if (rc != 0) {
        // The destructor does not run when the constructor throws, so the remaining ends are
        // closed by hand.
        close(in_pipe[1]);
        close(out_pipe[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    if (!input.empty())
        (void)!write(in_pipe[1], input.data(), input.size());
    close(in_pipe[1]);
    m_stdout = out_pipe[0];
}

BackgroundProcess::~BackgroundProcess()
{
    if (m_stdout >= 0)
        close(m_stdout);
    // After running() has reaped the child m_pid is -1, and kill() with -1 would signal every
    // process it may reach.
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
}

bool BackgroundProcess::running()
{
    if (m_pid <= 0)
        return false;
    if (waitpid(m_pid, nullptr, WNOHANG) == 0)
        return true;
    m_pid = -1; // reaped: never signal that number again
    return false;
}

std::string BackgroundProcess::read_line(std::chrono::milliseconds deadline)
{
    auto until = std::chrono::steady_clock::now() + deadline;
    while (true) {
        if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
            auto line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        // At the deadline an unfinished line stays in m_buffer for the next call.
        if (left <= 0 || m_stdout < 0)
            return {};
        pollfd fd {m_stdout, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left)) <= 0)
            continue;
        char chunk[1024];
        auto n = read(m_stdout, chunk, sizeof chunk);
        // At the end of output, text without a final newline is handed out once; later calls
        // return an empty text.
        if (n <= 0)
            return std::exchange(m_buffer, {});
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

}
