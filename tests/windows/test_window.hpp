#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <windows.h>

namespace sayo::test {

// A top-level window holding one multi-line edit control, shown and given the focus, as a
// program the user types into. The test's thread owns it: its messages are handled while a test
// waits in `pump_until`.
class TestWindow {
public:
    explicit TestWindow(wchar_t const* title = L"Sayo test target");
    ~TestWindow();
    TestWindow(TestWindow const&) = delete;
    TestWindow& operator=(TestWindow const&) = delete;

    // Brings the window to the front with the focus in the edit control; true when it has it.
    bool focus();
    // The edit control's text as UTF-8.
    std::string text() const;
    void clear();
    HWND handle() const { return m_window; }
    HWND edit() const { return m_edit; }

    // Handles messages until `done` holds or `limit` passes; whether it held.
    bool pump_until(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Until the text is `expected` (or the limit passes).
    bool wait_for_text(std::string const& expected, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    HWND m_window {nullptr};
    HWND m_edit {nullptr};
};

// Handles this thread's pending messages.
void pump_messages();

// UTF-8 and UTF-16 both ways, with the system's converter.
std::wstring widen(std::string const& utf8);
std::string narrow(std::wstring const& wide);

}
