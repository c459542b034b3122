#include "platform/windows/single_instance.hpp"

#include "platform/windows/instance_pipe.hpp"
#include "platform/windows/wide_text.hpp"

#include <cstdint>
#include <fmt/format.h>
#include <fmt/xchar.h>

namespace sayo::platform::win32 {

namespace {

// FNV-1a over the folder's identity: object names cannot hold backslashes and have a length
// limit.
std::uint64_t path_hash(std::filesystem::path const& dir)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (wchar_t c : folder_identity(dir)) {
        // Each UTF-16 unit is mixed in whole, not byte by byte; the product wraps modulo 2^64.
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

}

std::wstring SingleInstance::mutex_name(std::filesystem::path const& data_dir)
{
    return fmt::format(L"Local\\com.nolvik.sayo-{:016x}", path_hash(data_dir));
}

std::wstring SingleInstance::event_name(std::filesystem::path const& data_dir)
{
    return fmt::format(L"Local\\com.nolvik.sayo-{:016x}-show", path_hash(data_dir));
}

// Pipe names are machine-wide (there is no Local\ for them); only this user may open this one.
std::wstring SingleInstance::pipe_name(std::filesystem::path const& data_dir)
{
    return fmt::format(L"\\\\.\\pipe\\com.nolvik.sayo-{:016x}-requests", path_hash(data_dir));
}

std::expected<std::pair<SingleInstance::Role, std::unique_ptr<SingleInstance>>, std::string> SingleInstance::acquire(
    std::filesystem::path const& data_dir)
{
    // The event first, auto-reset: each SetEvent of a later launch wakes the waiter once.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, event_name(data_dir).c_str());
    if (event == nullptr)
        return std::unexpected(fmt::format("cannot create the single-instance event (Windows error {})", GetLastError()));
    HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name(data_dir).c_str());
    DWORD const error = GetLastError();
    if (mutex == nullptr) {
        CloseHandle(event);
        return std::unexpected(fmt::format("cannot create the single-instance mutex (Windows error {})", error));
    }
    if (error == ERROR_ALREADY_EXISTS) {
        // Another instance holds it: ask it to show itself.
        CloseHandle(mutex);
        SetEvent(event);
        CloseHandle(event);
        return std::pair {Role::Second, std::unique_ptr<SingleInstance>()};
    }
    return std::pair {Role::First, std::unique_ptr<SingleInstance>(new SingleInstance(mutex, event, pipe_name(data_dir)))};
}

void SingleInstance::listen(std::function<void()> on_second_launch)
{
    // A second call keeps the first callback, and after release there is no event to wait on.
    if (m_event == nullptr || m_wait != nullptr)
        return;
    m_on_second_launch = std::move(on_second_launch);
    RegisterWaitForSingleObject(
        &m_wait, m_event,
        [](void* context, BOOLEAN) {
            auto* self = static_cast<SingleInstance*>(context);
            if (self->m_on_second_launch)
                self->m_on_second_launch();
        },
        this, INFINITE, WT_EXECUTEDEFAULT);
}

std::expected<void, std::string> SingleInstance::serve_requests(std::function<std::string(std::string_view line)> answer)
{
    if (m_mutex == nullptr)
        return std::unexpected(std::string("this process no longer holds the instance"));
    if (m_requests)
        return {};
    auto server = InstancePipeServer::start(m_pipe_name, std::move(answer));
    if (!server)
        return std::unexpected(server.error());
    m_requests = std::move(*server);
    return {};
}

void SingleInstance::release()
{
    // The pipe first: its answers read state that goes away after this.
    m_requests.reset();
    // Waits for a callback that is running to return before the handles go.
    if (m_wait != nullptr)
        UnregisterWaitEx(m_wait, INVALID_HANDLE_VALUE);
    m_wait = nullptr;
    if (m_mutex != nullptr) {
        ReleaseMutex(m_mutex);
        CloseHandle(m_mutex);
    }
    m_mutex = nullptr;
    if (m_event != nullptr)
        CloseHandle(m_event);
    m_event = nullptr;
}

SingleInstance::~SingleInstance()
{
    release();
}

}
