#include "platform/windows/win32_clipboard.hpp"

#include "platform/windows/wide_text.hpp"

#include <cstring>
#include <string>
#include <windows.h>

namespace sayo::platform::win32 {

namespace {

// Another program may hold the clipboard open for a moment; try for about 100 ms.
class OpenClipboardScope {
public:
    OpenClipboardScope()
    {
        for (int attempt = 0; attempt < 10 && !m_open; ++attempt) {
            m_open = OpenClipboard(nullptr) != 0;
            if (!m_open)
                Sleep(10);
        }
    }
    ~OpenClipboardScope()
    {
        if (m_open)
            CloseClipboard();
    }
    OpenClipboardScope(OpenClipboardScope const&) = delete;
    OpenClipboardScope& operator=(OpenClipboardScope const&) = delete;
    bool open() const { return m_open; }

private:
    bool m_open {false};
};

}

std::optional<std::string> Win32Clipboard::read_text()
{
    OpenClipboardScope scope;
    if (!scope.open() || !IsClipboardFormatAvailable(CF_UNICODETEXT))
        return std::nullopt;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data == nullptr)
        return std::nullopt;
    auto const* wide = static_cast<wchar_t const*>(GlobalLock(data));
    if (wide == nullptr)
        return std::nullopt;
    // The text ends at its terminator, never beyond the allocation.
    std::size_t capacity = GlobalSize(data) / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < capacity && wide[length] != L'\0')
        ++length;
    std::string text = to_utf8(std::wstring_view(wide, length));
    GlobalUnlock(data);
    return text;
}

std::expected<void, std::string> Win32Clipboard::set_text(std::string_view utf8)
{
    std::wstring wide = to_wide(utf8);
    OpenClipboardScope scope;
    if (!scope.open())
        return std::unexpected("the clipboard is held by another program (error " + std::to_string(GetLastError()) + ")");
    if (!EmptyClipboard())
        return std::unexpected("cannot empty the clipboard (error " + std::to_string(GetLastError()) + ")");
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
    if (memory == nullptr)
        return std::unexpected("out of memory for the clipboard text");
    auto* target = static_cast<wchar_t*>(GlobalLock(memory));
    std::memcpy(target, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    // On success the system owns the memory; on failure it is still ours to free.
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
        GlobalFree(memory);
        return std::unexpected("cannot set the clipboard data (error " + std::to_string(GetLastError()) + ")");
    }
    return {};
}

}
