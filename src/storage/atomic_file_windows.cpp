// Windows: a rename over an existing file fails there, so the temp file replaces the target with
// MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), which swaps the directory
// entry in one step; a target that another program holds open for a moment is waited for. The
// mode has no Windows meaning: the file inherits the ACL of the data directory under the user's
// profile, which only the user (and the system) can read.
#include "storage/atomic_file.hpp"

#include "core/path_text.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fmt/format.h>
#include <windows.h>

namespace sayo::storage {

namespace {

std::string system_message(DWORD code)
{
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer != nullptr) {
        int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<std::size_t>(std::max(size, 0)));
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), size, nullptr, nullptr);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
            text.pop_back();
    }
    if (buffer != nullptr)
        LocalFree(buffer);
    if (text.empty())
        text = fmt::format("Windows error {}", code);
    return text;
}

std::string error_text(std::string_view what, std::filesystem::path const& path, DWORD code = GetLastError())
{
    return fmt::format("{} {}: {}", what, utf8_of(path), system_message(code));
}

class Handle {
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() { close(); }
    Handle(Handle const&) = delete;
    Handle& operator=(Handle const&) = delete;
    void reset(HANDLE handle)
    {
        close();
        m_handle = handle;
    }
    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    bool close()
    {
        bool ok = !valid() || CloseHandle(m_handle) != 0;
        m_handle = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE m_handle;
};

}

std::expected<void, std::string> write_file_atomically(std::filesystem::path const& path, std::string_view bytes, mode_t)
{
    // A name of our own beside the target: the process id and a counter make it unique, and
    // CREATE_NEW refuses to reuse anything already there.
    static std::atomic<unsigned> counter {0};
    std::filesystem::path temp;
    Handle file(INVALID_HANDLE_VALUE);
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temp = path;
        temp += fmt::format(".tmp-{}-{}", GetCurrentProcessId(), counter.fetch_add(1));
        file.reset(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid() && GetLastError() != ERROR_FILE_EXISTS)
            return std::unexpected(error_text("Failed to create", temp));
    }
    if (!file.valid())
        return std::unexpected(error_text("Failed to create", temp));

    auto fail = [&](std::string_view what) -> std::unexpected<std::string> {
        auto message = error_text(what, path);
        file.close();
        DeleteFileW(temp.c_str());
        return std::unexpected(std::move(message));
    };

    for (std::size_t written = 0; written < bytes.size();) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(file.get(), bytes.data() + written, chunk, &n, nullptr))
            return fail("Failed to write");
        written += n;
    }
    if (!FlushFileBuffers(file.get()))
        return fail("Failed to flush");
    if (!file.close()) {
        auto message = error_text("Failed to close", path);
        DeleteFileW(temp.c_str());
        return std::unexpected(std::move(message));
    }
    // Another program (a backup, a sync client, a virus scanner) may hold the target open for a
    // moment without sharing delete access: the replace is tried again for about a second.
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            error = ERROR_SUCCESS;
            break;
        }
        error = GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || attempt == 40)
            break;
        Sleep(25);
    }
    if (error != ERROR_SUCCESS) {
        auto message = error_text("Failed to replace", path, error);
        DeleteFileW(temp.c_str());
        return std::unexpected(std::move(message));
    }
    return {};
}

std::expected<std::string, std::string> read_file(std::filesystem::path const& path, std::size_t max_bytes)
{
    // Shared with writers and with a replace that happens meanwhile; only regular files (a
    // directory, a pipe or a device is refused), read up to the bound.
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid())
        return std::unexpected(error_text("Failed to open", path));
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(file.get(), &info))
        return std::unexpected(error_text("Failed to read", path));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return std::unexpected(fmt::format("Failed to read {}: it is a directory", utf8_of(path)));
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        return std::unexpected(fmt::format("Failed to read {}: it is not a regular file", utf8_of(path)));
    std::uint64_t size = (std::uint64_t {info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > max_bytes)
        return std::unexpected(fmt::format("Failed to read {}: it is larger than {} bytes", utf8_of(path), max_bytes));
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(size) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        DWORD n = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1u << 30));
        if (!ReadFile(file.get(), bytes.data() + got, chunk, &n, nullptr))
            return std::unexpected(error_text("Failed to read", path));
        if (n == 0)
            break;
        got += n;
        if (got == bytes.size() && got <= max_bytes)
            bytes.resize(std::min(max_bytes + 1, bytes.size() * 2)); // the file grew while we read it
    }
    if (got > max_bytes)
        return std::unexpected(fmt::format("Failed to read {}: it is larger than {} bytes", utf8_of(path), max_bytes));
    bytes.resize(got);
    return bytes;
}

}
