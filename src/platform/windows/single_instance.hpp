#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <windows.h>

namespace sayo::platform::win32 {

// One running desktop application per data directory and user session: the first instance
// creates a named mutex ("Local\com.nolvik.sayo-<hash of the data directory>") and holds it for
// its whole life; a later launch finds it taken, sets the named "show" event beside it and ends.
// The first instance waits on that event and brings its main window to the front.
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
    // Stops listening and frees the name at once (before a restart).
    void release();

    // The object names for `data_dir` (for tests and log lines).
    static std::wstring mutex_name(std::filesystem::path const& data_dir);
    static std::wstring event_name(std::filesystem::path const& data_dir);

private:
    SingleInstance(HANDLE mutex, HANDLE event) : m_mutex(mutex), m_event(event) {}

    HANDLE m_mutex {nullptr};
    HANDLE m_event {nullptr};
    HANDLE m_wait {nullptr};
    std::function<void()> m_on_second_launch;
};

}
