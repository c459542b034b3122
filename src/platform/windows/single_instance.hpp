#pragma once

#include "platform/windows/instance_pipe.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <windows.h>

namespace sayo::platform::win32 {

// One running desktop application per data directory and user session: the first instance
// creates a named mutex ("Local\com.nolvik.sayo-<hash of the data directory>") and holds it for
// its whole life; a later launch finds it taken, sets the named "show" event beside it and ends.
// The first instance waits on that event and brings its main window to the front, and answers
// the command line's requests on the named pipe beside it (InstancePipeServer).
class SingleInstance {
public:
    enum class Role { First, Second };

    static std::expected<std::pair<Role, std::unique_ptr<SingleInstance>>, std::string> acquire(std::filesystem::path const& data_dir);
    ~SingleInstance();
    SingleInstance(SingleInstance const&) = delete;
    SingleInstance& operator=(SingleInstance const&) = delete;

    // Starts answering later launches: `on_second_launch` runs on a thread-pool thread, once per
    // launch (launches that come while it runs may be merged into one call).
    void listen(std::function<void()> on_second_launch);
    // Starts answering request lines on the pipe (pipe_name) on a thread of its own; an error
    // when the pipe cannot be made.
    std::expected<void, std::string> serve_requests(std::function<std::string(std::string_view line)> answer);
    // Stops listening and frees the name at once (before a restart).
    void release();

    // The object names for `data_dir` (for tests and log lines).
    static std::wstring mutex_name(std::filesystem::path const& data_dir);
    static std::wstring event_name(std::filesystem::path const& data_dir);
    static std::wstring pipe_name(std::filesystem::path const& data_dir);

private:
    SingleInstance(HANDLE mutex, HANDLE event, std::wstring pipe) : m_mutex(mutex), m_event(event), m_pipe_name(std::move(pipe)) {}

    HANDLE m_mutex {nullptr};
    HANDLE m_event {nullptr};
    HANDLE m_wait {nullptr};
    std::function<void()> m_on_second_launch;
    std::wstring m_pipe_name;
    std::unique_ptr<InstancePipeServer> m_requests;
};

}
