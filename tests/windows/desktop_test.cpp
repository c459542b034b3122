// The Windows backends that act on the desktop, against real windows under the test's control:
// typing and pasting into an edit control, the foreground program, the keyboard hook.
#include "hotkey/shortcut.hpp"
#include "output/clipboard.hpp"
#include "output/keyboard.hpp"
#include "pipeline/selected_text.hpp"
#include "platform/desktop.hpp"
#include "platform/headless_ui.hpp"
#include "platform/windows/send_input_injector.hpp"
#include "platform/windows/win32_foreground.hpp"
#include "platform/windows/win32_hotkey.hpp"
#include "test_window.hpp"

#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace sayo;
using test::narrow;
using test::TestWindow;

namespace {

// The UI thread is a function-local static: the first call starts it and later calls in the same
// process share it, while the Desktop around it is built anew for each call.
platform::Desktop real_desktop()
{
    static auto ui = platform::start_headless_ui_thread();
    return platform::make_desktop(**ui);
}

// Key events as a keyboard sends them: the virtual key with its scan code.
INPUT key_event(WORD vk, WORD scan, bool up)
{
    // The empty braces zero the fields not set below. A zero time lets the system stamp the event
    // itself.
    INPUT input {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = scan;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

// Sends the whole sequence in one SendInput call, so no other input can slip in between its
// events. The call returns how many events it inserted, and fewer than given is a failure. The
// assertion returns from this helper alone; the calling test goes on after it.
void send(std::vector<INPUT> inputs)
{
    ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
}

}

TEST(Typing, TextInAnyScriptArrivesExactlyInTheFocusedEditControl)
{
    TestWindow window;
    ASSERT_TRUE(window.focus());
    auto desktop = real_desktop();
    // The emoji lie outside the 16-bit range: 😀 is one code point in two UTF-16 units, 👍🏽 two code
    // points in four. A backend that split or dropped a unit would fail the exact comparison
    // below.
    for (std::string const text : {"Привет, мир", "café naïve — € 5", "emoji 😀 and 👍🏽 stay whole", "mixed: Ёж, à la carte, 日本語"}) {
        // One window serves all the texts, so it is emptied first; otherwise the control would
        // hold the previous text as well and the comparison would fail.
        window.clear();
        auto typed = output::type_text_now(desktop, text);
        ASSERT_TRUE(typed) << typed.error().message;
        EXPECT_TRUE(window.wait_for_text(text)) << "typed " << text << ", the control holds " << window.text();
    }
}

TEST(Typing, EnterIsAKeyOfItsOwnBetweenTypedText)
{
    TestWindow window;
    ASSERT_TRUE(window.focus());
    auto injector = platform::win32::SendInputInjector::create();
    ASSERT_TRUE(injector);
    ASSERT_TRUE((*injector)->text("ab"));
    // One click of Enter becomes the two characters "\r\n" in the edit control, which is why the
    // expected text is "ab\r\ncd".
    ASSERT_TRUE((*injector)->key(platform::Key::enter(), platform::KeyDirection::Click));
    ASSERT_TRUE((*injector)->text("cd"));
    EXPECT_TRUE(window.wait_for_text("ab\r\ncd")) << window.text();
}

TEST(Paste, PutsTheTextOnTheClipboardAndPastesItWithControlV)
{
    TestWindow window;
    ASSERT_TRUE(window.focus());
    auto desktop = real_desktop();
    std::string const text = "Вставка: café 😀";
    auto pasted = output::paste_text_now(desktop, text);
    ASSERT_TRUE(pasted) << pasted.error().message;
    EXPECT_TRUE(window.wait_for_text(text)) << window.text();
    EXPECT_EQ(desktop.clipboard->read_text().value_or("<none>"), text);
    // Control went up again: a letter typed now is a letter, not a shortcut.
    EXPECT_EQ(GetAsyncKeyState(VK_CONTROL) & 0x8000, 0);
}

TEST(Paste, UsesTheVKeyWhateverTheLayoutTypesWithIt)
{
    // Under a Russian layout the V key types "м", and VkKeyScanW finds no key for 'v'.
    HKL russian = LoadKeyboardLayoutW(L"00000419", KLF_ACTIVATE);
    if (russian == nullptr)
        GTEST_SKIP() << "no Russian keyboard layout here";
    HKL const previous = GetKeyboardLayout(0);
    ActivateKeyboardLayout(russian, 0);
    TestWindow window;
    ASSERT_TRUE(window.focus());
    auto desktop = real_desktop();
    auto pasted = output::paste_text_now(desktop, "layout-proof");
    ActivateKeyboardLayout(previous, 0);
    ASSERT_TRUE(pasted) << pasted.error().message;
    // The text is Latin while the V key types a Cyrillic letter here, so finding exactly this text
    // shows that it came through the clipboard and that no stray letter was typed.
    EXPECT_TRUE(window.wait_for_text("layout-proof")) << window.text();
}

namespace {

// The clipboard's forms as another program put them there: a picture as a DIB, the same picture
// in a registered "PNG" format, and a list of files (CF_HDROP).
struct Form {
    UINT format;
    std::string bytes;
};

std::vector<Form> picture_and_files()
{
    std::string dib(sizeof(BITMAPINFOHEADER) + 4 * 4 * 4, '\0');
    BITMAPINFOHEADER header {};
    header.biSize = sizeof(header);
    header.biWidth = 4;
    header.biHeight = 4;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    std::memcpy(dib.data(), &header, sizeof(header));
    for (std::size_t i = sizeof(header); i < dib.size(); ++i)
        dib[i] = char(i * 37);
    std::string png = "\x89PNG\r\n\x1a\n";
    png += std::string("\0\0\0\rIHDR\0\xff", 10);
    std::wstring files = L"C:\\Users\\Тест\\отчёт.pdf";
    files.push_back(L'\0');
    files += L"C:\\a b.png";
    files.push_back(L'\0');
    files.push_back(L'\0');
    DROPFILES drop {};
    drop.pFiles = sizeof(DROPFILES);
    drop.fWide = TRUE;
    std::string hdrop(reinterpret_cast<char const*>(&drop), sizeof(drop));
    hdrop.append(reinterpret_cast<char const*>(files.data()), files.size() * sizeof(wchar_t));
    return {{CF_DIB, dib}, {RegisterClipboardFormatW(L"PNG"), png}, {CF_HDROP, hdrop}};
}

void put_forms(HWND owner, std::vector<Form> const& forms)
{
    ASSERT_TRUE(OpenClipboard(owner));
    EmptyClipboard();
    for (auto const& form : forms) {
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, form.bytes.size());
        std::memcpy(GlobalLock(memory), form.bytes.data(), form.bytes.size());
        GlobalUnlock(memory);
        EXPECT_NE(SetClipboardData(form.format, memory), nullptr);
    }
    CloseClipboard();
}

// The form's bytes as a program reads them now (the block may have been rounded up: only
// the length put there counts), or none when the clipboard does not hold it.
std::optional<std::string> read_form(Form const& form)
{
    if (!OpenClipboard(nullptr))
        return std::nullopt;
    std::optional<std::string> bytes;
    if (HANDLE data = GetClipboardData(form.format)) {
        auto const* start = static_cast<char const*>(GlobalLock(data));
        bytes = std::string(start, std::min<std::size_t>(GlobalSize(data), form.bytes.size()));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return bytes;
}

// What a program asked for a form it listed without data does: gives nothing at once, or stalls
// (a program that hangs while rendering) until the test lets it go.
enum class Rendering : std::uint8_t { Nothing, Stalls };

// A program that took the clipboard with forms it renders only when asked (SetClipboardData with
// no data), on a thread of its own with its own window, and never gives any of them.
class LateOwner {
public:
    LateOwner(std::vector<UINT> formats, Rendering rendering)
        : m_rendering(rendering), m_release(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        static WNDCLASSW const window_class = [] {
            WNDCLASSW c {};
            c.lpfnWndProc = &LateOwner::procedure;
            c.hInstance = GetModuleHandleW(nullptr);
            c.lpszClassName = L"Sayo test late clipboard owner";
            RegisterClassW(&c);
            return c;
        }();
        std::promise<HWND> made;
        auto window = made.get_future();
        m_thread = std::thread([this, formats = std::move(formats), &made] {
            HWND hwnd = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
            if (hwnd == nullptr) {
                made.set_value(nullptr);
                return;
            }
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            bool taken = false;
            for (int attempt = 0; attempt < 100 && !taken; ++attempt) {
                taken = OpenClipboard(hwnd) != 0;
                if (!taken)
                    Sleep(10);
            }
            if (taken) {
                EmptyClipboard();
                for (UINT format : formats)
                    SetClipboardData(format, nullptr);
                CloseClipboard();
            }
            made.set_value(taken ? hwnd : nullptr);
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0)
                DispatchMessageW(&message);
            DestroyWindow(hwnd);
        });
        if (window.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
            m_window = window.get();
    }
    ~LateOwner()
    {
        SetEvent(m_release);
        if (m_window != nullptr)
            PostMessageW(m_window, WM_QUIT, 0, 0);
        m_thread.join();
        CloseHandle(m_release);
    }
    LateOwner(LateOwner const&) = delete;
    LateOwner& operator=(LateOwner const&) = delete;

    // The clipboard is this program's, with those forms listed.
    HWND window() const { return m_window; }
    // A stalled rendering ends (giving nothing).
    void release() { SetEvent(m_release); }

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
    {
        auto* self = reinterpret_cast<LateOwner*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (message == WM_RENDERFORMAT || message == WM_RENDERALLFORMATS) {
            if (self != nullptr && self->m_rendering == Rendering::Stalls && message == WM_RENDERFORMAT)
                WaitForSingleObject(self->m_release, 60000);
            return 0;
        }
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }

    Rendering m_rendering;
    HANDLE m_release;
    HWND m_window {nullptr};
    std::thread m_thread;
};

}

TEST(Paste, CopyingTheSelectionPutsTheClipboardBack)
{
    // Before a dictation the selection is copied with Control+C; what the user had on the
    // clipboard is put back afterwards, and an empty clipboard stays empty.
    TestWindow window;
    ASSERT_TRUE(window.focus());
    auto desktop = real_desktop();
    struct Case {
        std::optional<std::string> before;
        std::string field;
        bool select;
        std::optional<std::string> selected;
        std::string after;
    };
    std::vector<Case> const cases {
        {"Буфер: café 😀", "выделено — selected", true, "выделено — selected", "Буфер: café 😀"},
        {std::nullopt, "Ёж и 👍🏽", true, "Ёж и 👍🏽", "<none>"},
        {"kept as it was", "nothing selected", false, std::nullopt, "kept as it was"},
    };
    for (auto const& c : cases) {
        if (c.before) {
            ASSERT_TRUE(desktop.clipboard->set_text(*c.before));
        } else {
            ASSERT_TRUE(OpenClipboard(window.handle()));
            EmptyClipboard();
            CloseClipboard();
        }
        SetWindowTextW(window.edit(), test::widen(c.field).c_str());
        SendMessageW(window.edit(), EM_SETSEL, c.select ? 0 : static_cast<WPARAM>(-1), c.select ? -1 : 0);
        // The copy runs beside this thread, which handles the edit control's messages meanwhile.
        auto capture = std::async(std::launch::async, [&desktop] { return pipeline::capture_selected_text(desktop); });
        ASSERT_TRUE(window.pump_until([&] { return capture.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        auto const selected = capture.get();
        EXPECT_EQ(selected, c.selected) << c.field;
        EXPECT_EQ(desktop.clipboard->read_text().value_or("<none>"), c.after) << c.field;
        EXPECT_EQ(window.text(), c.field) << "the copy leaves the program's text alone";
    }
}

TEST(Paste, APictureAndFilesOnTheClipboardSurviveTheSelectionCopy)
{
    TestWindow window;
    ASSERT_TRUE(window.focus());
    auto desktop = real_desktop();
    auto const forms = picture_and_files();
    for (bool select : {true, false}) {
        put_forms(window.handle(), forms);
        SetWindowTextW(window.edit(), L"Альфа Бета");
        SendMessageW(window.edit(), EM_SETSEL, select ? 0 : static_cast<WPARAM>(-1), select ? -1 : 0);
        auto capture = std::async(std::launch::async, [&desktop] { return pipeline::capture_selected_text(desktop); });
        ASSERT_TRUE(window.pump_until([&] { return capture.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(capture.get(), select ? std::optional<std::string>("Альфа Бета") : std::nullopt);
        for (auto const& form : forms)
            EXPECT_EQ(read_form(form), form.bytes) << "format " << form.format << (select ? ", text selected" : ", nothing selected");
    }
}

TEST(Paste, AClipboardWhoseOwnerGivesNoneOfItsFormsIsLeftAlone)
{
    // Every form listed, none given: a backup would be empty and putting it back would empty the
    // clipboard, so the copy is not made at all.
    TestWindow window;
    ASSERT_TRUE(window.focus());
    auto desktop = real_desktop();
    UINT const first = RegisterClipboardFormatW(L"Sayo test late form");
    UINT const second = RegisterClipboardFormatW(L"Sayo test other late form");
    for (std::vector<UINT> const& formats : {std::vector<UINT> {first, second}, std::vector<UINT> {CF_UNICODETEXT, first}}) {
        LateOwner owner(formats, Rendering::Nothing);
        ASSERT_NE(owner.window(), nullptr);
        SetWindowTextW(window.edit(), L"Выделено");
        SendMessageW(window.edit(), EM_SETSEL, 0, -1);
        auto capture = std::async(std::launch::async, [&desktop] { return pipeline::capture_selected_text(desktop); });
        ASSERT_TRUE(window.pump_until([&] { return capture.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(capture.get(), std::nullopt) << "format " << formats[0];
        EXPECT_EQ(GetClipboardOwner(), owner.window()) << "format " << formats[0];
        for (UINT format : formats)
            EXPECT_TRUE(IsClipboardFormatAvailable(format)) << "format " << format << " is still listed";
    }
}

TEST(Paste, ReadingTheCopiedTextGivesUpOnAnOwnerThatStallsRendering)
{
    auto desktop = real_desktop();
    {
        LateOwner owner({CF_UNICODETEXT}, Rendering::Stalls);
        ASSERT_NE(owner.window(), nullptr);
        auto read = std::async(std::launch::async, [&desktop] { return desktop.clipboard->read_text(); });
        // The owner stalls for a minute; the read's own limit is far shorter.
        ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the read waits for the stalled owner";
        EXPECT_EQ(read.get(), std::nullopt);
    }
    // Once the owner answers, the abandoned read lets the clipboard go.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool opened = false;
    while (!opened && std::chrono::steady_clock::now() < deadline) {
        opened = OpenClipboard(nullptr) != 0;
        if (!opened)
            Sleep(20);
    }
    ASSERT_TRUE(opened);
    CloseClipboard();
}

TEST(Paste, ASaveGivesUpOnAnOwnerThatStallsRenderingAndLeavesTheClipboardAsItIs)
{
    auto desktop = real_desktop();
    LateOwner owner({CF_UNICODETEXT}, Rendering::Stalls);
    ASSERT_NE(owner.window(), nullptr);
    auto save = std::async(std::launch::async, [&desktop] { return desktop.clipboard->save(platform::ClipboardLimits {.time = std::chrono::milliseconds(500)}); });
    // The owner stalls for a minute inside its rendering; the save's limit is half a second.
    ASSERT_EQ(save.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the save waits for the stalled owner";
    auto saved = save.get();
    ASSERT_FALSE(saved) << "a save of nothing would empty the clipboard when put back";
    EXPECT_NE(saved.error().find("did not answer"), std::string::npos) << saved.error();
    owner.release();
    // The given-up save lets the clipboard go once the owner answers, and took nothing from it.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool opened = false;
    while (!opened && std::chrono::steady_clock::now() < deadline) {
        opened = OpenClipboard(nullptr) != 0;
        if (!opened)
            Sleep(20);
    }
    ASSERT_TRUE(opened);
    CloseClipboard();
    EXPECT_EQ(GetClipboardOwner(), owner.window());
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
}

TEST(Paste, TheUsersClipboardComesBackAfterAReadGivenUpOnAStalledOwner)
{
    // The selection copy: the user's clipboard is saved, a program takes the clipboard and hangs
    // while it renders the copied text, the read gives up and the backup is put back. The read
    // still holds the clipboard open then; it puts the backup back once the program answers,
    // and the restore says so meanwhile.
    auto desktop = real_desktop();
    std::string const users = "Буфер пользователя — café 😀";
    ASSERT_TRUE(desktop.clipboard->set_text(users));
    auto backup = desktop.clipboard->save(platform::ClipboardLimits {});
    ASSERT_TRUE(backup) << backup.error();
    LateOwner owner({CF_UNICODETEXT}, Rendering::Stalls);
    ASSERT_NE(owner.window(), nullptr);
    auto read = std::async(std::launch::async, [&desktop] { return desktop.clipboard->read_text(); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the read waits for the stalled owner";
    EXPECT_EQ(read.get(), std::nullopt);
    auto restored = desktop.clipboard->restore(std::move(*backup));
    ASSERT_FALSE(restored) << "told put back while the clipboard is held";
    EXPECT_NE(restored.error().find("put back as soon as"), std::string::npos) << restored.error();
    owner.release();
    std::optional<std::string> now;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (now != users && std::chrono::steady_clock::now() < deadline) {
        now = desktop.clipboard->read_text();
        if (now != users)
            Sleep(20);
    }
    EXPECT_EQ(now, std::optional<std::string>(users)) << "the user's clipboard was lost";
}

TEST(Foreground, NamesTheProgramAndPathOfTheFocusedWindow)
{
    TestWindow window(L"Заметки — Sayo test");
    ASSERT_TRUE(window.focus());
    wchar_t self[1024] {};
    GetModuleFileNameW(nullptr, self, 1024);
    auto const found = platform::win32::Win32ForegroundQuery().foreground_window();
    EXPECT_EQ(found.window_title, "Заметки — Sayo test");
    // The name is a literal, so the test depends on the executable being built as
    // sayo_windows_tests.exe. The path below is compared with what the system reports and moves
    // with the build folder.
    EXPECT_EQ(found.app_name, "sayo_windows_tests.exe");
    EXPECT_EQ(found.app_path, narrow(self));
}

TEST(Foreground, NamesAnotherProgramByItsImage)
{
    // Notepad, a program of its own: its name and full path come from its process.
    wchar_t system[MAX_PATH] {};
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    std::wstring const image = std::wstring(system) + L"\\notepad.exe";
    // CreateProcessW may write into the command line, so it needs a modifiable string. The quotes
    // keep a path with spaces together as one argument.
    std::wstring command = L"\"" + image + L"\"";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    ASSERT_TRUE(CreateProcessW(image.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        << "error " << GetLastError();
    CloseHandle(process.hThread);
    // Waits up to ten seconds for the program to be ready for input. The result is not checked,
    // because the loop below decides whether its window came to the front.
    WaitForInputIdle(process.hProcess, 10000);
    // Wine gives a newly started program's window the foreground.
    platform::ForegroundWindow found;
    bool seen = false;
    // Asks again every 50 ms until Notepad is in front or 20 seconds have passed. Messages are
    // pumped each round so that windows of this thread keep answering meanwhile.
    for (auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20); !seen && std::chrono::steady_clock::now() < deadline;) {
        test::pump_messages();
        found = platform::win32::Win32ForegroundQuery().foreground_window();
        seen = found.app_name == "notepad.exe";
        if (!seen)
            Sleep(50);
    }
    // Notepad is ended before the assertions, so a failed one does not leave it running. `found`
    // keeps the last answer for them. TerminateProcess returns before the process is gone, hence
    // the wait.
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 5000);
    CloseHandle(process.hProcess);
    ASSERT_TRUE(seen) << "the foreground program is " << found.app_name << " (" << found.app_path << ")";
    EXPECT_EQ(found.app_path, narrow(image));
    EXPECT_FALSE(found.window_title.empty());
}

namespace {

// One call of the service's callback, kept in the order of arrival so that tests can check the
// sequence.
struct Recorded {
    hotkey::Shortcut shortcut;
    hotkey::KeyEvent event;
};

// Puts the hook between injected keys and a focused edit control. What the service recognises
// lands in m_events, and what it lets through lands in the window's text, so a test can check both
// sides.
class HotkeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies can use
        // m_service without checking it.
        ASSERT_TRUE(m_window.focus());
        auto service = platform::win32::Win32HotkeyService::create([this](hotkey::Shortcut const& s, hotkey::KeyEvent e) {
            std::lock_guard lock(m_mutex);
            m_events.push_back({s, e});
        });
        ASSERT_TRUE(service) << service.error();
        m_service = *service;
        ASSERT_TRUE(m_service->register_shortcut(*hotkey::parse_hotkey("Ctrl+/")));
    }

    // Returns a copy made under the lock that the callback also takes, so a test can look through
    // it while further events arrive.
    std::vector<Recorded> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    // Types a marker letter and waits until the window has it: every key sent before it has
    // been through the hook by then.
    void settle(char letter)
    {
        // Messages already waiting are handled first, so that `before` counts letters delivered
        // earlier. With 'b' used three times in one test, `before` is 0, 1 and 2, and the wait
        // ends at 1, 2 and 3.
        test::pump_messages();
        auto const text = m_window.text();
        auto const before = std::count(text.begin(), text.end(), letter);
        // The virtual key of a letter is its capital's ASCII code: 'a' gives 0x41. This holds for
        // lower-case a to z, so pass no other character.
        WORD const vk = static_cast<WORD>(letter - 'a' + 'A');
        send({key_event(vk, static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)), false),
            key_event(vk, static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)), true)});
        ASSERT_TRUE(m_window.pump_until([&] {
            auto const now = m_window.text();
            return std::count(now.begin(), now.end(), letter) == before + 1 && now.ends_with(letter);
        })) << m_window.text();
    }

    TestWindow m_window;
    std::shared_ptr<platform::win32::Win32HotkeyService> m_service;
    std::mutex m_mutex;
    std::vector<Recorded> m_events;
};

// Fixed positions on the keyboard, so the shortcut tests do not ask the active layout for them as
// settle() does for its letter.
constexpr WORD slash_scan = 0x35;
constexpr WORD control_scan = 0x1D;

}

TEST_F(HotkeyTest, AHeldShortcutIsOnePressAndOneRelease)
{
    // Control+Slash held long enough to auto-repeat, Control let go first.
    send({key_event(VK_CONTROL, control_scan, false), key_event(VK_OEM_2, slash_scan, false), key_event(VK_OEM_2, slash_scan, false),
        key_event(VK_OEM_2, slash_scan, false), key_event(VK_CONTROL, control_scan, true), key_event(VK_OEM_2, slash_scan, true)});
    settle('a');
    auto const got = events();
    // Six key events go in and two come out: the three presses of Slash count as one, and letting
    // go of Control and then Slash gives a single release.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].event, hotkey::KeyEvent::Pressed);
    EXPECT_EQ(got[1].event, hotkey::KeyEvent::Released);
    EXPECT_EQ(got[0].shortcut, *hotkey::parse_hotkey("Ctrl+/"));
    EXPECT_EQ(m_window.text(), "a") << "the shortcut's keys do not reach the focused program";
}

TEST_F(HotkeyTest, OtherModifiersOrKeysAreNotTheShortcut)
{
    // Each sequence releases all the keys it presses; a modifier left down would change the next
    // case and the marker letter.
    struct Case {
        char const* what;
        std::vector<INPUT> keys;
    };
    std::vector<Case> const cases {
        {"Slash alone", {key_event(VK_OEM_2, slash_scan, false), key_event(VK_OEM_2, slash_scan, true)}},
        {"Ctrl+Shift+Slash",
            {key_event(VK_CONTROL, control_scan, false), key_event(VK_SHIFT, 0x2A, false), key_event(VK_OEM_2, slash_scan, false),
                key_event(VK_OEM_2, slash_scan, true), key_event(VK_SHIFT, 0x2A, true), key_event(VK_CONTROL, control_scan, true)}},
        {"Ctrl+Period",
            {key_event(VK_CONTROL, control_scan, false), key_event(VK_OEM_PERIOD, 0x34, false), key_event(VK_OEM_PERIOD, 0x34, true),
                key_event(VK_CONTROL, control_scan, true)}},
    };
    for (auto const& c : cases) {
        send(c.keys);
        settle('b');
        // The list is not cleared between rounds, so it must still be empty after the last. `what`
        // names the first case that added an event.
        EXPECT_TRUE(events().empty()) << c.what;
    }
    // And then the shortcut still works, also by its virtual key alone (no scan code).
    send({key_event(VK_CONTROL, 0, false), key_event(VK_OEM_2, 0, false), key_event(VK_OEM_2, 0, true), key_event(VK_CONTROL, 0, true)});
    settle('c');
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[0].event, hotkey::KeyEvent::Pressed);
    EXPECT_EQ(events()[1].event, hotkey::KeyEvent::Released);
}

TEST_F(HotkeyTest, UnregisteredShortcutsAreLeftAlone)
{
    ASSERT_TRUE(m_service->unregister_all());
    send({key_event(VK_CONTROL, control_scan, false), key_event(VK_OEM_2, slash_scan, false), key_event(VK_OEM_2, slash_scan, true),
        key_event(VK_CONTROL, control_scan, true)});
    settle('d');
    EXPECT_TRUE(events().empty());
    // The fixture's service still exists although it has no shortcuts left, and its existence
    // alone makes a second create fail.
    EXPECT_FALSE(platform::win32::Win32HotkeyService::create([](hotkey::Shortcut const&, hotkey::KeyEvent) {}))
        << "one hook at a time";
}

TEST_F(HotkeyTest, TypedTextIsNotTakenForTheShortcutKey)
{
    // Typed text arrives in the hook as VK_PACKET events that carry each character in the place
    // of a scan code: "C" carries 0x43, the scan code of F9.
    ASSERT_TRUE(m_service->register_shortcut(*hotkey::parse_hotkey("F9")));
    auto injector = platform::win32::SendInputInjector::create();
    ASSERT_TRUE(injector);
    ASSERT_TRUE((*injector)->text("C5C"));
    settle('e');
    EXPECT_TRUE(events().empty());
    // The middle character matters too: '5' carries 0x35, the same number as slash_scan. All three
    // must reach the window, since a character taken for a key could be swallowed.
    EXPECT_EQ(m_window.text(), "C5Ce");
}
