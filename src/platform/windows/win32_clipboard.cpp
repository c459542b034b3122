/*
 * Reads and replaces the clipboard's Unicode text on the caller's thread, with a hidden window as
 * the clipboard's owner. The constructor starts a thread that creates this window and pumps its
 * messages until the destructor posts WM_QUIT. Each read or write opens the clipboard through a
 * scope object, so every return path closes it again.
 */
#include "platform/windows/win32_clipboard.hpp"

#include "platform/windows/wide_text.hpp"

#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <windows.h>

namespace sayo::platform::win32 {

namespace {

// Another program may hold the clipboard open for a moment; try for about 100 ms.
class OpenClipboardScope {
public:
    // Gives up quietly after ten attempts, so the caller must check open() before touching the
    // clipboard.
    explicit OpenClipboardScope(HWND owner)
    {
        for (int attempt = 0; attempt < 10 && !m_open; ++attempt) {
            m_open = OpenClipboard(owner) != 0;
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

struct Win32Clipboard::Owner {
    HWND window {nullptr};
    std::thread thread;
};

Win32Clipboard::Win32Clipboard() : m_owner(std::make_unique<Owner>())
{
    std::promise<HWND> made;
    auto window = made.get_future();
    // A window belongs to the thread that creates it, so creation, message loop and destruction
    // all happen in here. The constructor waits for the handle, which keeps the captured promise
    // alive until it is set.
    m_owner->thread = std::thread([&made] {
        HWND hwnd = CreateWindowExW(0, L"STATIC", L"Sayo clipboard", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
        made.set_value(hwnd);
        if (hwnd == nullptr)
            return;
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0)
            DispatchMessageW(&message);
        DestroyWindow(hwnd);
    });
    m_owner->window = window.get();
    // Without a window the thread ends by itself; joining it here makes the destructor skip its
    // post, and set_text refuses from then on.
    if (m_owner->window == nullptr)
        m_owner->thread.join();
}

Win32Clipboard::~Win32Clipboard()
{
    if (m_owner->thread.joinable()) {
        // The message lands in the queue of the window's thread, where GetMessageW returns 0 for
        // it and the loop ends.
        PostMessageW(m_owner->window, WM_QUIT, 0, 0);
        m_owner->thread.join();
    }
}

std::optional<std::string> Win32Clipboard::read_text()
{
    OpenClipboardScope scope(m_owner->window);
    if (!scope.open() || !IsClipboardFormatAvailable(CF_UNICODETEXT))
        return std::nullopt;
    // The clipboard keeps ownership of this handle: it is locked and copied from, but not freed.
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
    if (m_owner->window == nullptr)
        return std::unexpected(std::string("no window to own the clipboard"));
    // Converted before the clipboard is opened, to hold it for less time.
    std::wstring wide = to_wide(utf8);
    OpenClipboardScope scope(m_owner->window);
    if (!scope.open())
        return std::unexpected("the clipboard is held by another program (error " + std::to_string(GetLastError()) + ")");
    // Makes the window the owner and discards the old contents, so a failure after this point
    // leaves the clipboard empty.
    if (!EmptyClipboard())
        return std::unexpected("cannot empty the clipboard (error " + std::to_string(GetLastError()) + ")");
    // Clipboard memory must be movable, and CF_UNICODETEXT needs its terminator: "Hi" takes 6
    // bytes.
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
