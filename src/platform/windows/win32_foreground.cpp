#include "platform/windows/win32_foreground.hpp"

#include "platform/windows/wide_text.hpp"

#include <array>
#include <cstdint>
#include <windows.h>

namespace sayo::platform::win32 {

ForegroundWindow Win32ForegroundQuery::foreground_window()
{
    ForegroundWindow result;
    // None on the secure desktop or while the foreground is changing.
    HWND window = GetForegroundWindow();
    if (window == nullptr)
        return result;
    result.window_id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));

    // 512 units hold at most 511 characters of title and the terminator.
    std::array<wchar_t, 512> title {};
    int title_length = GetWindowTextW(window, title.data(), static_cast<int>(title.size()));
    if (title_length > 0)
        result.window_title = to_utf8(std::wstring_view(title.data(), static_cast<std::size_t>(title_length)));

    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == 0)
        return result;
    result.process_id = static_cast<std::uint32_t>(pid);
    if (pid == GetCurrentProcessId())
        result.owner = WindowOwner::ThisProcess;
    // Limited query is what an unelevated process may ask of most others; an elevated target
    // still refuses it, and the name stays empty.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return result;
    // Room for long paths; a longer one fails the query and leaves the name empty.
    std::array<wchar_t, 1024> path {};
    DWORD path_length = static_cast<DWORD>(path.size());
    BOOL ok = QueryFullProcessImageNameW(process, 0, path.data(), &path_length);
    CloseHandle(process);
    if (!ok || path_length == 0)
        return result;

    std::wstring_view full(path.data(), path_length);
    result.app_path = to_utf8(full);
    auto backslash = full.rfind(L'\\');
    result.app_name = to_utf8(backslash == std::wstring_view::npos ? full : full.substr(backslash + 1));
    return result;
}

}
