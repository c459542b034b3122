/*
 * Gives a test a real window with an edit control and runs its message loop by hand. Keyboard
 * input goes to the queue of the thread that created the window, so nothing typed by another
 * process shows in the control until that thread pumps. The waits in focus and wait_for_text
 * therefore go through pump_until, which handles messages before each check of its condition.
 */
#include "test_window.hpp"

#include <thread>

namespace sayo::test {

std::wstring widen(std::string const& utf8)
{
    // The converter rejects a zero length, so empty text is answered here.
    if (utf8.empty())
        return {};
    // The first call only measures. With an explicit length no terminator is counted: "é" is 2
    // bytes and gives n = 1.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring const& wide)
{
    if (wide.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

namespace {

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_SIZE) {
        // WM_SIZE can arrive while the window is being created, before it has a child.
        if (HWND edit = GetWindow(window, GW_CHILD))
            MoveWindow(edit, 0, 0, LOWORD(l), HIWORD(l), TRUE);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

wchar_t const* window_class()
{
    // A static initialiser registers the class once; a second registration of the same name would
    // fail.
    static ATOM const atom = [] {
        WNDCLASSW wc {};
        wc.lpfnWndProc = window_procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"SayoTestWindow";
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        return RegisterClassW(&wc);
    }();
    (void)atom;
    return L"SayoTestWindow";
}

}

void pump_messages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

TestWindow::TestWindow(wchar_t const* title)
{
    m_window = CreateWindowExW(0, window_class(), title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 500, 300, nullptr, nullptr,
        GetModuleHandleW(nullptr), nullptr);
    m_edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, 0, 0, 500, 300, m_window,
        nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(m_window, SW_SHOW);
    UpdateWindow(m_window);
    pump_messages();
}

TestWindow::~TestWindow()
{
    // Destroying the parent destroys the edit control too.
    if (m_window != nullptr)
        DestroyWindow(m_window);
    pump_messages();
}

bool TestWindow::focus()
{
    return pump_until(
        [this] {
            // Windows may refuse the foreground, so each pass asks again.
            if (GetForegroundWindow() != m_window)
                SetForegroundWindow(m_window);
            SetFocus(m_edit);
            return GetForegroundWindow() == m_window && GetFocus() == m_edit;
        },
        std::chrono::seconds(10));
}

std::string TestWindow::text() const
{
    int length = GetWindowTextLengthW(m_edit);
    // Room for the terminator, which the resize drops: "abc" takes 4, then 3.
    std::wstring wide(static_cast<std::size_t>(length) + 1, L'\0');
    int got = GetWindowTextW(m_edit, wide.data(), length + 1);
    wide.resize(static_cast<std::size_t>(got));
    return narrow(wide);
}

void TestWindow::clear()
{
    SetWindowTextW(m_edit, L"");
    pump_messages();
}

bool TestWindow::pump_until(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pump_messages();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Wakes on input or after 20 ms, so a condition no message announces, such as a process
        // ending, is still noticed.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

bool TestWindow::wait_for_text(std::string const& expected, std::chrono::milliseconds limit)
{
    return pump_until([&] { return text() == expected; }, limit);
}

}
