// sayo.exe as the desktop application, with the suite's fake WebView2 runtime registered as the
// user's runtime: the fake records what the program asks of it and plays the pages' part (it
// requests the document and every file it names through the program's resource handler, posts
// bridge requests from the application's origin and from another one). The windows and the tray
// are read back with Win32 calls from this process.
#include "app/url_policy.hpp"
#include "platform/windows/instance_pipe.hpp"
#include "platform/windows/single_instance.hpp"
#include "platform/windows/ui_assets.hpp"
#include "platform/windows/webview2_shell.hpp"
#include "test_window.hpp"
#include "webview2_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <shellapi.h>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace win = sayo::platform::win32;
using Json = nlohmann::ordered_json;
using sayo::test::Folder;
using sayo::test::narrow;
using sayo::test::RegisteredRuntime;

// Sets an environment variable for the scope (inherited by the processes started meanwhile).
class ScopedEnv {
public:
    // Value and old content are handled on the process-wide environment, so an object must be
    // constructed before the process that is to inherit the variable is started. The name is kept
    // as a bare pointer and used again in the destructor; the callers pass string literals, which
    // live long enough.
    ScopedEnv(wchar_t const* name, std::wstring const& value) : m_name(name)
    {
        // 32767 characters plus the terminator is the longest value Windows allows for one
        // variable, so the old value fits whole.
        wchar_t buffer[32768];
        DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
        // A return of 0 stands for an unset variable and for an empty one alike, so a variable
        // that was set but empty is removed at the end of the scope, not set to empty again.
        if (n > 0)
            m_old = std::wstring(buffer, n);
        SetEnvironmentVariableW(name, value.c_str());
    }
    // A null value makes SetEnvironmentVariableW delete the variable, which restores the state of
    // one that did not exist before.
    ~ScopedEnv() { SetEnvironmentVariableW(m_name, m_old ? m_old->c_str() : nullptr); }

private:
    wchar_t const* m_name;
    std::optional<std::wstring> m_old;
};

// Waits (handling this thread's messages) until `done` holds or the limit passes.
bool wait_until(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    // The steady clock keeps the limit right even if the system time is changed during a long
    // wait.
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        sayo::test::pump_messages();
        // The condition is tested before the deadline, so it is tried at least once even with a
        // limit of zero, and a slow last round still counts if it succeeded.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // With no handles to wait for, this sleeps until a message arrives for this thread or 50
        // ms pass. The conditions look at other processes and at files, which send no message
        // here, so the 50 ms set how often they are polled.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
}

fs::path sayo_exe()
{
    // Two folders up from the test's own directory: from C:\b\tests\windows this gives
    // C:\b\sayo.exe. lexically_normal removes the ".." parts as text, without asking the file
    // system.
    return (win::executable_dir() / L".." / L".." / L"sayo.exe").lexically_normal();
}

// sayo.exe without arguments, ended when the test is over.
class SayoProcess {
public:
    // The child takes this process's environment as it is now, so the ScopedEnv objects and the
    // registered runtime have to be in place first. A failed start leaves m_process null, which
    // the tests check through started() before anything else.
    SayoProcess()
    {
        // CreateProcessW may write into its command line, so it gets a modifiable buffer. The
        // quotes keep a path with spaces together as the program name.
        std::wstring command = L"\"" + sayo_exe().wstring() + L"\"";
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info {};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
            CloseHandle(info.hThread);
            // The process handle is kept open until the destructor. While it is open Windows does
            // not give the process id to another process, so looking up windows by pid() cannot
            // hit a stranger even after sayo.exe has ended.
            m_process = info.hProcess;
            m_pid = info.dwProcessId;
        }
    }
    ~SayoProcess()
    {
        if (m_process == nullptr)
            return;
        // A zero wait that times out means the process still runs. This is the usual end when an
        // assertion returned early or the test never asked the application to quit.
        if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_process, 1);
            // TerminateProcess only starts the ending. Waiting for it lets the process's handles,
            // windows and pipe go before the next process starts with the same data directory or
            // the folders are removed.
            WaitForSingleObject(m_process, 10000);
        }
        CloseHandle(m_process);
    }
    bool started() const { return m_process != nullptr; }
    DWORD pid() const { return m_pid; }
    // False both for a process that ended and for one that never started. Many waits below add
    // !running() to their condition, so a crash ends them at once instead of after a minute, and
    // then assert running() to tell the two outcomes apart.
    bool running() const { return m_process && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT; }
    // The exit code once it ended within the limit.
    std::optional<DWORD> wait_exit(std::chrono::milliseconds limit)
    {
        // Goes through wait_until and not one long WaitForSingleObject, so the messages of this
        // thread are handled in the meantime.
        if (!wait_until([&] { return !running(); }, limit))
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(m_process, &code);
        return code;
    }

private:
    HANDLE m_process {nullptr};
    DWORD m_pid {0};
};

// A top-level window of process `pid` of window class `cls`.
HWND find_window(DWORD pid, wchar_t const* cls)
{
    // The enumeration callback is a plain function pointer and can capture nothing, so the
    // criteria and the result travel through its LPARAM.
    struct Search {
        DWORD pid;
        wchar_t const* cls;
        HWND found;
    } search {pid, cls, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            wchar_t name[128] {};
            GetClassNameW(hwnd, name, 128);
            // Hidden windows are enumerated too, which the tests rely on for the capsule and for a
            // main window closed to the tray. The view makes this a comparison of characters, not
            // of pointers.
            if (owner == s->pid && std::wstring_view(name) == s->cls) {
                s->found = hwnd;
                // FALSE stops the enumeration at the first match. EnumWindows then returns FALSE
                // as well, so its result says nothing about success and search.found is what
                // counts.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The texts of a window's children (a message box's message is one of them).
std::string child_texts(HWND window)
{
    std::wstring all;
    EnumChildWindows(
        window,
        [](HWND child, LPARAM param) -> BOOL {
            // For a window of another process GetWindowTextW reads the stored caption and sends no
            // message, so this does not block on a busy UI thread. Texts longer than 2047
            // characters are cut.
            wchar_t text[2048] {};
            GetWindowTextW(child, text, 2048);
            *reinterpret_cast<std::wstring*>(param) += text;
            *reinterpret_cast<std::wstring*>(param) += L"\n";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    return narrow(all);
}

// Reads the whole log afresh at each call, since sayo.exe may still be writing it. A file that
// does not exist yet gives an empty list, so the callers can start polling right after the launch.
std::vector<Json> read_log(fs::path const& file)
{
    std::vector<Json> entries;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Parsing without exceptions turns a line caught half written into a discarded value. It
        // is skipped here and read whole at a later poll.
        auto entry = Json::parse(line, nullptr, false);
        if (!entry.is_discarded())
            entries.push_back(std::move(entry));
    }
    return entries;
}

// A fingerprint of a file's bytes, compared as text with the one in the fake's log. The fake must
// use the same start value, multiplier and format, or every served file appears altered.
std::string fnv_hash(std::string_view bytes)
{
    std::uint64_t hash = 1469598103934665603ull;
    // Taking the bytes as unsigned matters: a signed char of 0x80 or more would be widened with
    // ones and change the upper bits of the hash. The multiplication wraps modulo 2 to the 64th by
    // design.
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // 64 bits are 16 hex digits, padded with leading zeros by %016llx, plus the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// A test's own data directory and fake-runtime log, handed to the sayo.exe it starts.
struct Desktop {
    // Declared first because the log path and the variables below are built from it, and members
    // are initialised in the order of declaration. Destruction runs the other way, so the
    // variables are restored before the folder object goes.
    Folder data;
    fs::path log = data.path() / L"fake-webview2.jsonl";
    ScopedEnv data_dir {L"SAYO_DATA_DIR", data.path().wstring()};
    ScopedEnv log_file {L"SAYO_FAKE_WEBVIEW2_LOG", log.wstring()};
    // No outside service is reached while the application starts.
    ScopedEnv cloud {L"SAYO_CLOUD_BASE_URL", L"http://127.0.0.1:9/v1"};
};

// The fake's log entries of one kind for one view.
std::vector<Json> entries(std::vector<Json> const& log, std::string const& kind, std::string const& view)
{
    std::vector<Json> out;
    for (auto const& e : log)
        if (e.value("kind", "") == kind && e.value("view", "") == view)
            out.push_back(e);
    return out;
}

std::optional<Json> reply_to(std::vector<Json> const& log, std::string const& view, int id)
{
    // Events posted to a page carry no reply_to; the default of -1 keeps them from matching a
    // request id. Ids are counted separately in each view, which is why the view is part of the
    // question.
    for (auto const& e : entries(log, "posted", view))
        if (e["message"].value("reply_to", -1) == id)
            return e["message"]["reply"];
    return std::nullopt;
}

// `sayo.exe <subcommand>` run to its end (within a minute), its output read back.
struct Finished {
    // Stays empty when the process could not be started or had to be terminated after the minute,
    // so a comparison with an expected code fails in both cases.
    std::optional<DWORD> code;
    std::string out;
    std::string err;
};

// The output goes to files in `scratch` named after the subcommand, so nobody has to drain a pipe
// while the child runs. Running the same subcommand twice overwrites the first run's files, and
// the second result is from the second run alone. The environment is inherited, so the child uses
// the data directory of the Desktop in scope.
Finished run_subcommand(Folder const& scratch, std::wstring const& subcommand)
{
    Finished finished;
    auto const out_file = scratch.path() / (subcommand + L".out");
    auto const err_file = scratch.path() / (subcommand + L".err");
    // The TRUE makes the two file handles inheritable. Together with the inherit flag of
    // CreateProcessW and STARTF_USESTDHANDLES it is what lets the child write to them; without any
    // one of the three the output would not arrive.
    SECURITY_ATTRIBUTES inherit {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(out_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileW(err_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    std::wstring command = L"\"" + sayo_exe().wstring() + L"\" " + subcommand;
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info {};
    bool const started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    // The child has its own copies by now. Ours are closed at once, on the failed start too, so
    // they do not outlive the run.
    CloseHandle(out);
    CloseHandle(err);
    if (!started)
        return finished;
    CloseHandle(info.hThread);
    // A plain wait without handling messages, unlike wait_until: the thread is blocked for up to
    // 60 seconds.
    if (WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        finished.code = code;
    } else {
        TerminateProcess(info.hProcess, 1);
        WaitForSingleObject(info.hProcess, 10000);
    }
    CloseHandle(info.hProcess);
    // Binary mode keeps the line ends as the program wrote them, which the check for a single
    // closing newline depends on.
    auto slurp = [](fs::path const& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    finished.out = slurp(out_file);
    finished.err = slurp(err_file);
    return finished;
}

// The texts of every message box process `pid` shows.
std::vector<std::string> dialog_texts(DWORD pid)
{
    // Collects instead of stopping at the first match, because two windows of one process can each
    // have a message open.
    struct Search {
        DWORD pid;
        std::vector<std::string> texts;
    } search {pid, {}};
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            wchar_t name[64] {};
            GetClassNameW(hwnd, name, 64);
            // #32770 is the window class Windows gives to its standard dialogs, message boxes
            // included.
            if (owner == s->pid && std::wstring_view(name) == L"#32770")
                s->texts.push_back(child_texts(hwnd));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.texts;
}

// The views the fake made for windows of class `parent_class`, in order.
std::vector<std::string> views_of(std::vector<Json> const& log, std::string const& parent_class)
{
    std::vector<std::string> views;
    for (auto const& e : log)
        if (e.value("kind", "") == "controller" && e.value("parent_class", "") == parent_class)
            views.push_back(e["view"].get<std::string>());
    // The order is that of the log, so element 0 is the view of the first window and element 1
    // that of the window or browser that followed it.
    return views;
}

// Where in the log the first entry of `kind` for `view` matching `also` is; none without one.
std::optional<std::size_t> position(std::vector<Json> const& log, std::string const& kind, std::string const& view,
    std::function<bool(Json const&)> const& also = [](Json const&) { return true; })
{
    // The index serves as a clock: comparing two of them tells which event was logged first. Both
    // have to come from the same copy of the log that is then indexed with them.
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].value("kind", "") == kind && log[i].value("view", "") == view && also(log[i]))
            return i;
    return std::nullopt;
}

bool icon_exists(HWND window)
{
    // NIM_MODIFY with no flags set changes nothing, but it fails when no icon is registered under
    // this window and id. That makes it a query, and it works from another process.
    NOTIFYICONDATAW nid {};
    nid.cbSize = sizeof nid;
    nid.hWnd = window;
    // Half of the icon's identity; it has to equal the id under which sayo.exe adds its icon, or
    // the icon is not found although it is there.
    nid.uID = 1;
    return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

}

TEST(WebView2Shell, ServesThePagesFromMemoryAndAnswersTheBridge)
{
    // The order of these four matters: the runtime and the variables must exist before the process
    // starts, and as destruction is in reverse, the process is ended before they are taken back.
    Folder install;
    RegisteredRuntime registered(install.path(), L"130.0.2849.80");
    Desktop desktop;
    SayoProcess sayo;
    ASSERT_TRUE(sayo.started()) << "error " << GetLastError();

    std::vector<Json> log;
    std::string main_view;
    std::string capsule_view;
    // Waits for the last things the checks below need: a view for each window, an answer to
    // request 1 in both, the end of the main page's script and the event in the capsule. The
    // lambda fills `log` and both view names, so the checks work on the very copy that met the
    // condition.
    bool const ran = wait_until([&] {
        log = read_log(desktop.log);
        for (auto const& e : log)
            if (e.value("kind", "") == "controller")
                (e["parent_class"] == "SayoMainWindow" ? main_view : capsule_view) = e["view"].get<std::string>();
        // The Cyrillic payload shows that text outside ASCII reaches the page unchanged, besides
        // the event arriving at all.
        bool pinged = false;
        for (auto const& posted : entries(log, "posted", capsule_view))
            pinged = pinged || (posted["message"].value("event", "") == "test:ping" && posted["message"]["payload"] == "привет");
        return !main_view.empty() && !capsule_view.empty() && reply_to(log, main_view, 1) && !entries(log, "page_done", main_view).empty()
            && reply_to(log, capsule_view, 1) && pinged;
    });
    ASSERT_TRUE(ran) << "the fake runtime's log has " << log.size() << " entries; sayo.exe running: " << sayo.running();

    // The bridge script comes before each page, and gives the page the WebKit transport.
    for (auto const& view : {main_view, capsule_view}) {
        auto scripts = entries(log, "script", view);
        ASSERT_EQ(scripts.size(), 1u) << view;
        auto text = scripts[0]["text"].get<std::string>();
        EXPECT_NE(text.find("messageHandlers"), std::string::npos);
        EXPECT_NE(text.find("__sayo_dispatch"), std::string::npos);
        auto navigations = entries(log, "navigate", view);
        ASSERT_EQ(navigations.size(), 1u) << view;
        // The fake notes how many scripts were registered at the moment of navigation. A script
        // added later would not run in the document already loading, and the page would have no
        // bridge.
        EXPECT_GE(navigations[0]["scripts_before"].get<int>(), 1) << "navigated before the bridge script was in place";
        for (auto const& setting : entries(log, "setting", view)) {
            if (setting["name"] == "AreDevToolsEnabled" || setting["name"] == "AreDefaultContextMenusEnabled") {
                EXPECT_FALSE(setting["value"].get<bool>()) << setting.dump();
            }
        }
    }
    EXPECT_EQ(entries(log, "navigate", main_view)[0]["uri"], "https://app.sayo.invalid/index.html");
    EXPECT_EQ(entries(log, "navigate", capsule_view)[0]["uri"], "https://app.sayo.invalid/index.html#capsule");
    auto background = entries(log, "background", capsule_view);
    ASSERT_EQ(background.size(), 1u);
    // All four parts zero is full transparency, so only what the capsule's page draws is to be
    // seen.
    EXPECT_EQ(background[0]["argb"], Json::array({0, 0, 0, 0}));

    // Every file is the compiled-in one, each answer with the policy, and a 404 for the rest.
    auto const policy = sayo::app::content_security_policy();
    // Counted so that the loop cannot pass by finding nothing: at least three files and exactly
    // one refusal are demanded after it.
    int served = 0;
    int missing = 0;
    for (auto const& resource : entries(log, "resource", main_view)) {
        ASSERT_TRUE(resource["answered"].get<bool>()) << resource.dump();
        auto const& headers = resource["headers"];
        EXPECT_EQ(headers.value("Content-Security-Policy", ""), policy) << resource["uri"];
        EXPECT_EQ(headers.value("X-Content-Type-Options", ""), "nosniff") << resource["uri"];
        auto uri = resource["uri"].get<std::string>();
        auto path = uri.substr(std::string("https://app.sayo.invalid").size());
        if (resource["status"] == 404) {
            ++missing;
            EXPECT_EQ(path, "/no-such-file.js");
            continue;
        }
        ++served;
        EXPECT_EQ(resource["status"], 200) << uri;
        auto file = win::find_embedded_asset(path);
        ASSERT_EQ(file.status, 200) << uri;
        EXPECT_EQ(headers.value("Content-Type", ""), win::embedded_mime_type(path)) << uri;
        // Size and hash together stand in for comparing the bytes, which the log does not hold.
        EXPECT_EQ(resource["size"], file.body.size()) << uri;
        EXPECT_EQ(resource["hash"], fnv_hash(file.body)) << uri;
    }
    EXPECT_GE(served, 3) << "the document, its script and its stylesheet";
    EXPECT_EQ(missing, 1);

    // The replies, matched to their requests.
    auto config = reply_to(log, main_view, 1);
    ASSERT_TRUE(config.has_value());
    // A reply is an object with either "ok" and the result or "err" and a message. Looking for a
    // known setting inside shows that the configuration itself came back and not an empty success.
    ASSERT_TRUE(config->contains("ok")) << config->dump();
    EXPECT_TRUE((*config)["ok"].contains("stt_provider")) << config->dump();
    // Documents of another origin, however close to ours (scheme, port, host, user, the Linux
    // shell's scheme, none at all), are refused.
    for (int id : {2, 5, 6, 7, 8, 9, 10}) {
        auto foreign = reply_to(log, main_view, id);
        ASSERT_TRUE(foreign.has_value()) << id;
        EXPECT_NE(foreign->value("err", "").find("own pages"), std::string::npos) << id << ": " << foreign->dump();
    }
    // The optional is compared with a plain value, so a reply that never came fails here as well.
    EXPECT_EQ(reply_to(log, main_view, 4), Json({{"ok", true}}));
    EXPECT_TRUE(reply_to(log, capsule_view, 1).value_or(Json()).contains("ok")) << "the capsule's page was not answered";
    // Starts as false, so the test also fails when the log has no such navigation at all.
    bool refused = false;
    for (auto const& n : entries(log, "navigation_starting", main_view))
        if (n["uri"] == "file:///C:/windows/win.ini")
            refused = n["cancelled"].get<bool>();
    EXPECT_TRUE(refused) << "navigation away from the application was not cancelled";
    auto popup = entries(log, "new_window", main_view);
    // Exactly one, marked as handled: the program took the request over, so the runtime opens no
    // window of its own.
    ASSERT_EQ(popup.size(), 1u);
    EXPECT_TRUE(popup[0]["handled"].get<bool>());

    // The windows as Win32 sees them.
    HWND main = find_window(sayo.pid(), L"SayoMainWindow");
    HWND capsule = find_window(sayo.pid(), L"SayoCapsuleWindow");
    ASSERT_NE(main, nullptr);
    ASSERT_NE(capsule, nullptr);
    wchar_t title[64] {};
    GetWindowTextW(main, title, 64);
    EXPECT_EQ(narrow(title), "Sayo от Nolvik");
    auto const style = GetWindowLongPtrW(main, GWL_STYLE);
    // The constant is a group of bits (caption, system menu, sizing border, minimise and maximise
    // boxes). Comparing the masked value with the whole group demands all of them, where a bare
    // test would accept any one.
    EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, LONG_PTR(WS_OVERLAPPEDWINDOW));
    RECT rect {};
    GetWindowRect(main, &rect);
    UINT dpi = GetDpiForWindow(main);
    // The size is given for 96 dpi and scaled to the window's monitor: at 144 dpi (150 %) the 900
    // by 700 become 1350 by 1050.
    EXPECT_EQ(rect.right - rect.left, MulDiv(900, int(dpi), 96));
    EXPECT_EQ(rect.bottom - rect.top, MulDiv(700, int(dpi), 96));
    EXPECT_TRUE(IsWindowVisible(main));
    auto const capsule_style = GetWindowLongPtrW(capsule, GWL_STYLE);
    auto const capsule_ex = GetWindowLongPtrW(capsule, GWL_EXSTYLE);
    EXPECT_TRUE(capsule_style & WS_POPUP);
    // WS_CAPTION is made of two bits, the border and the dialog frame, so this rules out either of
    // them and not just a title bar.
    EXPECT_FALSE(capsule_style & WS_CAPTION);
    // Above other windows, without a taskbar button, and never activated by a click, so the window
    // being dictated into keeps the focus.
    auto const wanted_ex = LONG_PTR(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
    EXPECT_EQ(capsule_ex & wanted_ex, wanted_ex);
    EXPECT_FALSE(IsWindowVisible(capsule)) << "the capsule shows only when its page asks";

    HWND tray = find_window(sayo.pid(), L"SayoTrayWindow");
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(icon_exists(tray));

    // Closing goes to the tray (the default), keeping the geometry; a second launch shows the
    // window again and ends.
    PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(main); }, std::chrono::seconds(20)));
    // Hidden, not destroyed: the same window handle is expected to become visible again below.
    EXPECT_TRUE(IsWindow(main));
    // Read once, without polling, as soon as the window is seen hidden. The program therefore has
    // to write the geometry before it hides the window.
    std::ifstream settings(desktop.data.path() / L"settings.json");
    std::stringstream saved;
    saved << settings.rdbuf();
    EXPECT_NE(saved.str().find("window_state"), std::string::npos) << saved.str();
    {
        // The second process inherits the same SAYO_DATA_DIR and so finds the first one. It must
        // end by itself with 0, within the lifetime of this block.
        SayoProcess second;
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.wait_exit(std::chrono::seconds(60)), std::optional<DWORD>(0));
    }
    EXPECT_TRUE(wait_until([&] { return IsWindowVisible(main) != FALSE; }, std::chrono::seconds(20)));
    EXPECT_TRUE(sayo.running());

    // The tray's last row ends the application, with 0, and takes the icon away.
    PostMessageW(tray, WM_COMMAND, 10, 0);
    // A terminated process would report 1, so the 0 shows an orderly end through the message loop.
    EXPECT_EQ(sayo.wait_exit(std::chrono::seconds(30)), std::optional<DWORD>(0));
    EXPECT_FALSE(icon_exists(tray));
}

TEST(WebView2Shell, WithoutARuntimeTellsOnceWhereToGetItAndKeepsTheTray)
{
    // The opposite of the other tests' setup: no runtime may be registered, whatever an earlier
    // test left.
    sayo::test::unregister_runtime();
    Desktop desktop;
    HWND dialog = nullptr;
    {
        // The block ends this process before the second start below. It is terminated and not
        // asked to quit, so the note that the message was shown must already be on disk by then.
        SayoProcess sayo;
        ASSERT_TRUE(sayo.started());
        // The message box is found as soon as it exists, its text a moment later.
        ASSERT_TRUE(wait_until([&] {
            // The dialog and its text come from another process at different moments, so the wait
            // is for the text; checking right after the window appears could read an empty box.
            dialog = find_window(sayo.pid(), L"#32770");
            return (dialog != nullptr && child_texts(dialog).find(win::webview2_download_url) != std::string::npos) || !sayo.running();
        })) << "no message came";
        ASSERT_TRUE(sayo.running());
        ASSERT_NE(dialog, nullptr);
        EXPECT_NE(child_texts(dialog).find(win::webview2_download_url), std::string::npos) << child_texts(dialog);
        HWND tray = find_window(sayo.pid(), L"SayoTrayWindow");
        ASSERT_NE(tray, nullptr) << "the tray must be up while the message is shown";
        EXPECT_TRUE(icon_exists(tray));
        HWND main = find_window(sayo.pid(), L"SayoMainWindow");
        ASSERT_NE(main, nullptr);
        EXPECT_NE(child_texts(main).find(win::webview2_download_url), std::string::npos) << "the main window says it too";
        // Answered while the message holds the UI thread.
        Folder scratch;
        // The message box runs its own loop on the UI thread until it is answered. That status
        // still comes back shows the pipe does not depend on the user pressing OK.
        auto status = run_subcommand(scratch, L"status");
        ASSERT_EQ(status.code, std::optional<DWORD>(0)) << status.err;
        auto json = Json::parse(status.out, nullptr, false);
        ASSERT_TRUE(json.is_object()) << status.out;
        EXPECT_EQ(json.value("webview", ""), "missing") << status.out;
        // The same message a press of the OK button produces. Posting does not wait, hence the
        // polling on the next line.
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(wait_until([&] { return !IsWindow(dialog); }, std::chrono::seconds(20)));
        EXPECT_TRUE(sayo.running());
    }
    // Told once: the next start has the tray and no message.
    SayoProcess again;
    ASSERT_TRUE(again.started());
    ASSERT_TRUE(wait_until([&] { return find_window(again.pid(), L"SayoTrayWindow") != nullptr || !again.running(); }));
    ASSERT_TRUE(again.running());
    // The condition never holds, so this is simply a three-second pause. An absent message cannot
    // be waited for; the time gives it a chance to appear before the check that it did not.
    wait_until([] { return false; }, std::chrono::seconds(3));
    EXPECT_EQ(find_window(again.pid(), L"#32770"), nullptr);
}

TEST(WebView2Shell, RestartHandsTheInstanceToANewProcess)
{
    Folder install;
    RegisteredRuntime registered(install.path(), L"130.0.2849.80");
    Desktop desktop;
    // The restarted process inherits this environment, and the test later counts exactly two page
    // loads. The restart must therefore be asked for once over both processes; the marker file
    // lies in the data directory they share.
    ScopedEnv requests {L"SAYO_FAKE_WEBVIEW2_SEND_ONCE", LR"([{"kind":"invoke","cmd":"restart_app","args":{}}])"};
    ScopedEnv marker {L"SAYO_FAKE_WEBVIEW2_SEND_ONCE_MARKER", (desktop.data.path() / L"restart-sent").wstring()};
    DWORD first_pid = 0;
    {
        SayoProcess first;
        ASSERT_TRUE(first.started());
        // Kept outside the block because the object is gone when the new process is looked for,
        // and the id is what tells the two apart.
        first_pid = first.pid();
        EXPECT_EQ(first.wait_exit(std::chrono::seconds(60)), std::optional<DWORD>(0)) << "the restarted process did not end";
    }
    // The new process is up with its windows and its pages, and is the instance now.
    std::pair<DWORD, DWORD> search {first_pid, 0};
    // The new process was started by the first one, so the test has no handle to it and finds it
    // by its tray window. Any SayoTrayWindow with another owner counts, so no other Sayo may be
    // running on this desktop.
    ASSERT_TRUE(wait_until([&] {
        EnumWindows(
            [](HWND hwnd, LPARAM param) -> BOOL {
                wchar_t name[64] {};
                GetClassNameW(hwnd, name, 64);
                DWORD owner = 0;
                GetWindowThreadProcessId(hwnd, &owner);
                auto* s = reinterpret_cast<std::pair<DWORD, DWORD>*>(param);
                if (std::wstring_view(name) == L"SayoTrayWindow" && owner != s->first)
                    s->second = owner;
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.second != 0;
    })) << "no new process came up";
    // Ends the restarted process however the test leaves, a failed ASSERT included, since no
    // SayoProcess owns it. A handle opened with just these two rights is enough to terminate it
    // and wait.
    struct Ended {
        HANDLE process;
        ~Ended()
        {
            if (process) {
                TerminateProcess(process, 1);
                WaitForSingleObject(process, 10000);
                CloseHandle(process);
            }
        }
    } restarted {OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, search.second)};
    ASSERT_NE(restarted.process, nullptr);
    EXPECT_TRUE(wait_until([&] {
        // Each comparison adds 0 or 1. Both processes write to the same log and the capsule's
        // address ends in #capsule, so the total is 1 for the first process plus 1 for the new
        // one.
        int navigations = 0;
        for (auto const& e : read_log(desktop.log))
            navigations += e.value("kind", "") == "navigate" && e.value("uri", "") == "https://app.sayo.invalid/index.html";
        return navigations == 2;
    })) << "the new process did not load its page";
    {
        // A further launch ends by itself only if another process is the instance; with the
        // hand-over incomplete it would become the application and run until the time limit.
        SayoProcess third;
        ASSERT_TRUE(third.started());
        EXPECT_EQ(third.wait_exit(std::chrono::seconds(60)), std::optional<DWORD>(0)) << "the new process does not hold the instance";
    }
}

TEST(WebView2Shell, TheCommandLineAsksTheRunningApplicationOverItsPipe)
{
    Folder install;
    RegisteredRuntime registered(install.path(), L"130.0.2849.80");
    Desktop desktop;
    Folder scratch;

    // Asked before anything is started. Exit code 3 means nobody to ask, which differs from 2 for
    // a wrong command line further down, and standard output stays empty so that a script never
    // reads the message as a status.
    auto none = run_subcommand(scratch, L"status");
    EXPECT_EQ(none.code, std::optional<DWORD>(3));
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("Sayo is not running"), std::string::npos) << none.err;

    SayoProcess sayo;
    ASSERT_TRUE(sayo.started());
    HWND main = nullptr;
    ASSERT_TRUE(wait_until([&] {
        // Both windows are awaited: the main one is used below, and the tray window is the target
        // of the final quit.
        main = find_window(sayo.pid(), L"SayoMainWindow");
        return (main != nullptr && find_window(sayo.pid(), L"SayoTrayWindow") != nullptr) || !sayo.running();
    }));
    ASSERT_TRUE(sayo.running());

    auto status = run_subcommand(scratch, L"status");
    ASSERT_EQ(status.code, std::optional<DWORD>(0)) << status.err;
    ASSERT_TRUE(status.out.ends_with("\n")) << status.out;
    // The first newline is also the last character, so the whole status is one line that can be
    // read with a single line read.
    EXPECT_EQ(status.out.find('\n'), status.out.size() - 1) << "one line: " << status.out;
    auto json = Json::parse(status.out, nullptr, false);
    ASSERT_TRUE(json.is_object()) << status.out;
    EXPECT_EQ(json.value("state", ""), "idle") << status.out;
    EXPECT_EQ(json.value("session", ""), "windows") << status.out;
    EXPECT_EQ(json.value("typing", ""), "send-input") << status.out;
    EXPECT_EQ(json.value("webview", ""), "ok") << status.out;
    ASSERT_TRUE(json.contains("hotkey")) << status.out;
    EXPECT_EQ(json["hotkey"].value("backend", ""), "win32") << status.out;
    EXPECT_EQ(json["hotkey"].value("shortcut", ""), "Ctrl+/") << status.out;
    EXPECT_EQ(json["hotkey"].value("mode", ""), "hold") << status.out;

    // The doctor asks the running application for its hotkey, as status does.
    auto doctor = run_subcommand(scratch, L"doctor --json");
    // The doctor's exit code is not checked, as it covers more than the hotkey; the error output
    // is added to the failure message instead.
    auto checks = Json::parse(doctor.out, nullptr, false);
    ASSERT_TRUE(checks.is_array()) << doctor.out << doctor.err;
    std::optional<Json> hotkey;
    for (auto const& check : checks)
        if (check.value("check", "") == "hotkey")
            hotkey = check;
    ASSERT_TRUE(hotkey.has_value()) << doctor.out;
    auto const detail = hotkey->value("detail", "");
    EXPECT_TRUE(detail.find("запущенном Sayo") != std::string::npos || detail.find("running Sayo") != std::string::npos) << hotkey->dump();
    // Whether the shortcut can be registered depends on the machine, so no fixed result is
    // expected. The two reports have to agree: active gives "ok", inactive gives "failed".
    EXPECT_EQ(hotkey->value("status", ""), json["hotkey"].value("active", false) ? "ok" : "failed") << hotkey->dump() << " / " << status.out;

    // The dictation requests are taken (their outcome is the pipeline's, tested on its own).
    for (auto const* subcommand : {L"toggle", L"toggle", L"start", L"stop"}) {
        auto taken = run_subcommand(scratch, subcommand);
        EXPECT_EQ(taken.code, std::optional<DWORD>(0)) << narrow(subcommand) << ": " << taken.err;
        EXPECT_EQ(taken.out, "") << narrow(subcommand);
    }
    // One argument too many is refused as a usage error although the application is running and
    // could have answered.
    auto extra = run_subcommand(scratch, L"status now");
    EXPECT_EQ(extra.code, std::optional<DWORD>(2)) << extra.err;

    // The pipe itself: show is answered once the window is on the screen again; anything else
    // is refused with the reason.
    auto const pipe = win::SingleInstance::pipe_name(desktop.data.path());
    PostMessageW(main, WM_CLOSE, 0, 0);
    // The window must really be hidden first, or the check that "show" brought it back would pass
    // without any work being done.
    ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(main); }, std::chrono::seconds(20)));
    auto shown = win::ask_pipe(pipe, "show\n", std::chrono::seconds(20));
    ASSERT_EQ(shown.outcome, win::PipeReply::Outcome::Answered) << shown.text;
    EXPECT_EQ(shown.text, "shown");
    // Checked at once and without wait_until, because the order is the point: the answer may be
    // sent only after the window is visible.
    EXPECT_TRUE(IsWindowVisible(main)) << "answered before the window was shown";
    auto unknown = win::ask_pipe(pipe, "hello\n", std::chrono::seconds(20));
    ASSERT_EQ(unknown.outcome, win::PipeReply::Outcome::Answered) << unknown.text;
    EXPECT_TRUE(unknown.text.starts_with("error: ")) << unknown.text;
    // A line that never ends is dropped without an answer, and the next client is answered.
    auto endless = win::ask_pipe(pipe, std::string(200, 'x'), std::chrono::seconds(20));
    EXPECT_EQ(endless.outcome, win::PipeReply::Outcome::NoAnswer) << endless.text;
    auto after = win::ask_pipe(pipe, "status\n", std::chrono::seconds(20));
    ASSERT_EQ(after.outcome, win::PipeReply::Outcome::Answered) << after.text;
    EXPECT_TRUE(Json::parse(after.text, nullptr, false).is_object()) << after.text;

    PostMessageW(find_window(sayo.pid(), L"SayoTrayWindow"), WM_COMMAND, 10, 0);
    EXPECT_EQ(sayo.wait_exit(std::chrono::seconds(30)), std::optional<DWORD>(0));
    // The same code as before the start shows that the pipe went away together with the process.
    auto gone = run_subcommand(scratch, L"status");
    EXPECT_EQ(gone.code, std::optional<DWORD>(3)) << gone.err;
}

TEST(WebView2Lifecycle, AMainWindowClosedWithoutCloseToTrayComesBackWithAFreshPage)
{
    Folder install;
    RegisteredRuntime registered(install.path(), L"130.0.2849.80");
    Desktop desktop;
    Folder scratch;
    // The main window's views are made only when the test opens their gates.
    auto const gate = (scratch.path() / L"main-view").wstring();
    ScopedEnv hold {L"SAYO_FAKE_WEBVIEW2_HOLD_MAIN", gate};
    // Gate n is a file with the gate's path plus "." and n: open_gate(1) creates main-view.1 and
    // lets the first main view be made, open_gate(2) the second.
    auto const open_gate = [&gate](int n) { std::ofstream(fs::path(gate + L"." + std::to_wstring(n))) << n; };
    // Done before the application starts, so it has the setting from the beginning. The outer
    // quotes and the backslashes make the JSON arrive as one argument,
    // {"config":{"close_to_tray":false}}.
    auto set = run_subcommand(scratch, LR"(invoke update_config "{\"config\":{\"close_to_tray\":false}}")");
    ASSERT_EQ(set.code, std::optional<DWORD>(0)) << set.out << set.err;

    SayoProcess sayo;
    ASSERT_TRUE(sayo.started());
    HWND main = nullptr;
    std::vector<Json> log;
    ASSERT_TRUE(wait_until([&] {
        main = find_window(sayo.pid(), L"SayoMainWindow");
        log = read_log(desktop.log);
        // One logged view means its creation was asked for, not that it is finished: the gate is
        // still shut. That is the state the close below needs.
        return (main != nullptr && find_window(sayo.pid(), L"SayoTrayWindow") != nullptr && views_of(log, "SayoMainWindow").size() == 1) || !sayo.running();
    }));
    ASSERT_TRUE(sayo.running());
    RECT before {};
    GetWindowRect(main, &before);

    // Closed while its view is still being made: the view made for the gone window fails as the
    // runtime's does, and that is no missing runtime.
    PostMessageW(main, WM_CLOSE, 0, 0);
    // With close_to_tray off the window is destroyed, so IsWindow is asked here and not
    // IsWindowVisible. The gate may be opened only after this; earlier, the view could be made
    // while its window still exists.
    ASSERT_TRUE(wait_until([&] { return !IsWindow(main); }, std::chrono::seconds(20)));
    open_gate(1);
    auto const first = views_of(log, "SayoMainWindow")[0];
    ASSERT_TRUE(wait_until([&] {
        log = read_log(desktop.log);
        return position(log, "controller_done", first).has_value();
    }));
    // The creation finished, with a failure. The checks that follow make sure this failure is told
    // apart from an absent runtime: the status stays "ok", no notice is recorded and no message
    // box appears.
    EXPECT_FALSE(log[*position(log, "controller_done", first)]["created"].get<bool>());
    auto status = run_subcommand(scratch, L"status");
    ASSERT_EQ(status.code, std::optional<DWORD>(0)) << status.err;
    EXPECT_EQ(Json::parse(status.out, nullptr, false).value("webview", ""), "ok") << status.out;
    EXPECT_FALSE(fs::exists(desktop.data.path() / L"webview2-missing-notice-shown"));
    EXPECT_TRUE(dialog_texts(sayo.pid()).empty());
    EXPECT_TRUE(sayo.running());

    // Asked for again (the pipe's show, as the tray's Show and a second launch ask): a new window
    // where the old one was, with a fresh page.
    auto const pipe = win::SingleInstance::pipe_name(desktop.data.path());
    auto shown = win::ask_pipe(pipe, "show\n", std::chrono::seconds(20));
    ASSERT_EQ(shown.outcome, win::PipeReply::Outcome::Answered) << shown.text;
    EXPECT_EQ(shown.text, "shown");
    // Looked up again because the old handle belongs to a destroyed window.
    HWND again = find_window(sayo.pid(), L"SayoMainWindow");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(IsWindowVisible(again));
    RECT after {};
    GetWindowRect(again, &after);
    // RECT has no comparison of its own; the tuples compare position and size in one go.
    EXPECT_EQ(std::tuple(after.left, after.top, after.right, after.bottom), std::tuple(before.left, before.top, before.right, before.bottom));

    // Events sent while its page is not there yet wait for it: a dictation started and stopped
    // before its view exists.
    ASSERT_TRUE(wait_until([&] {
        // The second view has been asked for but gate 2 is shut, so whatever is sent to the page
        // from here on has to be kept by the program.
        log = read_log(desktop.log);
        return views_of(log, "SayoMainWindow").size() == 2;
    }));
    for (auto const* subcommand : {L"toggle", L"toggle"}) {
        auto taken = run_subcommand(scratch, subcommand);
        EXPECT_EQ(taken.code, std::optional<DWORD>(0)) << taken.err;
    }
    open_gate(2);
    auto const second = views_of(log, "SayoMainWindow")[1];
    ASSERT_TRUE(wait_until([&] {
        log = read_log(desktop.log);
        // The answer to the page's first request is the last of the three events compared below,
        // so once it is logged the others must be in the same copy.
        return reply_to(log, second, 1).has_value();
    })) << "the new window's page was not loaded";
    auto const navigated = position(log, "navigate", second);
    ASSERT_TRUE(navigated.has_value());
    EXPECT_EQ(log[*navigated]["uri"], "https://app.sayo.invalid/index.html");
    auto const held = position(log, "posted", second, [](Json const& e) { return e["message"].value("event", "") == "pipeline:state"; });
    auto const answered = position(log, "posted", second, [](Json const& e) { return e["message"].value("reply_to", -1) == 1; });
    ASSERT_TRUE(held.has_value()) << "the dictation's events never reached the new page";
    EXPECT_GT(*held, *navigated);
    // The required order in the log is navigation, then the kept event, then the reply to request
    // 1. An event sent right after the navigation could reach a document that does not listen yet.
    EXPECT_LT(*held, *answered) << "held events go out as soon as the page speaks";

    PostMessageW(find_window(sayo.pid(), L"SayoTrayWindow"), WM_COMMAND, 10, 0);
    EXPECT_EQ(sayo.wait_exit(std::chrono::seconds(30)), std::optional<DWORD>(0));
}

TEST(WebView2Lifecycle, APageOrBrowserThatKeepsEndingIsStartedAgainTenTimesInARowThenGivenUp)
{
    struct Case {
        wchar_t const* crash;
        // Views made for each window, reloads of the main page, the windows whose page is given up.
        std::size_t main_views;
        std::size_t capsule_views;
        std::size_t reloads;
        // Serves twice: each text must occur in some dialog, and the number of texts is the number
        // of dialogs waited for.
        std::vector<std::string> given_up;
    };
    // The first start and ten restarts make eleven runs, and the eleventh end in a row is the one
    // that gives up. When the page's process ends, the view survives and is reloaded: 1 view, 10
    // reloads. When the browser ends, the view is lost with it and made anew: 1 + 10 = 11 views
    // for each window, and no reload.
    std::vector<Case> const cases {
        {L"render", 1, 1, 10, {"Окно Sayo не может показать свою страницу"}},
        {L"browser", 11, 11, 0, {"Окно Sayo не может показать свою страницу", "Капсула Sayo не может показать свою страницу"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(narrow(c.crash));
        // Everything is created anew for each case, so the log holds the views and reloads of this
        // case alone and the counts below can be exact.
        Folder install;
        RegisteredRuntime registered(install.path(), L"130.0.2849.80");
        Desktop desktop;
        ScopedEnv crash {L"SAYO_FAKE_WEBVIEW2_CRASH", c.crash};
        SayoProcess sayo;
        ASSERT_TRUE(sayo.started());
        std::vector<std::string> dialogs;
        ASSERT_TRUE(wait_until([&] {
            // Each poll lists all open dialogs again; without clearing, one dialog seen twice
            // would pass for two.
            dialogs.clear();
            for (auto const& text : dialog_texts(sayo.pid()))
                if (text.find("11 раз подряд") != std::string::npos)
                    dialogs.push_back(text);
            return dialogs.size() == c.given_up.size() || !sayo.running();
        }, std::chrono::seconds(120))) << "no dialog says the page was given up";
        ASSERT_TRUE(sayo.running());
        for (auto const& wanted : c.given_up) {
            // The dialogs come in whatever order Windows lists them, so each wanted text is
            // searched for in all of them.
            bool said = false;
            for (auto const& text : dialogs)
                said = said || text.find(wanted) != std::string::npos;
            EXPECT_TRUE(said) << wanted;
        }
        auto log = read_log(desktop.log);
        auto const main_views = views_of(log, "SayoMainWindow");
        EXPECT_EQ(main_views.size(), c.main_views);
        EXPECT_EQ(views_of(log, "SayoCapsuleWindow").size(), c.capsule_views);
        // Summed over all main views, because a reload is logged under the view it was made on.
        std::size_t reloads = 0;
        for (auto const& view : main_views)
            reloads += entries(log, "reload", view).size();
        EXPECT_EQ(reloads, c.reloads);
        // The tray and the rest of the application go on.
        EXPECT_NE(find_window(sayo.pid(), L"SayoTrayWindow"), nullptr);
        Folder scratch;
        auto status = run_subcommand(scratch, L"status");
        EXPECT_EQ(status.code, std::optional<DWORD>(0)) << status.err;
    }
}

TEST(WebView2Lifecycle, WorkPostedOnceTheMessageLoopEndedIsLetGoAtOnce)
{
    // A show asked on the request pipe waits on work like this: once the loop has ended nobody
    // runs it, and the waiter must learn so at once instead of at its time limit (which would
    // hold the quit and a restart's hand-over).
    sayo::test::unregister_runtime();
    Folder data;
    win::WebView2Shell::Options options;
    options.data_dir = data.path();
    options.program_dir = data.path();
    // The shell lives in the test process here and this thread is its UI thread, so its queue and
    // loop can be driven step by step without sayo.exe.
    win::WebView2Shell shell(std::move(options));
    EXPECT_FALSE(shell.quitting());
    bool ran_before = false;
    shell.post([&ran_before] { ran_before = true; });
    // The quit comes before the loop has even started. run() must still carry out the work queued
    // earlier and then return the code given here, instead of waiting for messages.
    shell.exit(0);
    EXPECT_TRUE(shell.quitting());
    EXPECT_EQ(shell.run(), 0);
    EXPECT_TRUE(ran_before) << "work posted before the quit was not run";
    // A promise cannot be copied, and a shared pointer to it can, so the work may be stored in a
    // copyable function object.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // Ownership of the promise moves into the posted work, leaving no other owner. Dropping the
    // work then destroys the promise and wakes the waiter; a copy kept here would hold the future
    // open. The join makes sure the post is over before the check.
    std::thread([&shell, done = std::move(done)]() mutable { shell.post([done = std::move(done)] { done->set_value(); }); }).join();
    // A zero wait only looks at the state: the future has to be ready when post() has returned,
    // not some time later.
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the work waits in a queue nobody runs";
    // A promise destroyed without a value makes get() throw. Had the work been run after all,
    // get() would return normally and this would fail.
    EXPECT_THROW(finished.get(), std::future_error);
}

TEST(WebView2Lifecycle, AWaitOnTheUiThreadEndsAsSoonAsQuittingBegins)
{
    // The request pipe's show waits on the UI thread this way; a quit (and a restart, which stops
    // the pipe while handing the instance over) waits for the pipe's thread in turn.
    sayo::test::unregister_runtime();
    using UiRun = win::WebView2Shell::UiRun;
    auto make_shell = [](Folder const& data) {
        win::WebView2Shell::Options options;
        options.data_dir = data.path();
        options.program_dir = data.path();
        return std::make_unique<win::WebView2Shell>(std::move(options));
    };
    {
        // Done while the loop runs.
        Folder data;
        auto shell = make_shell(data);
        bool ran = false;
        // A second thread plays the request pipe, while this one becomes the UI thread in run().
        // If the work is queued before the loop starts it is run once the loop does. The exit
        // comes after the outcome is known, so that the quit cannot be what ended the wait.
        auto waited = std::async(std::launch::async, [&] {
            auto outcome = shell->run_on_ui([&ran] { ran = true; }, std::chrono::seconds(60));
            shell->exit(0);
            return outcome;
        });
        EXPECT_EQ(shell->run(), 0);
        ASSERT_EQ(waited.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(waited.get(), UiRun::Done);
        EXPECT_TRUE(ran);
        // Called on the UI thread itself after its loop ended. Nothing would run the work any
        // more, so it must return at once and not sit out the 60 seconds.
        EXPECT_EQ(shell->run_on_ui([] {}, std::chrono::seconds(60)), UiRun::Quitting) << "asked once the loop ended";
    }
    {
        // Waiting while the UI thread is busy elsewhere (here: not running its loop yet), until
        // the quit begins.
        Folder data;
        auto shell = make_shell(data);
        std::promise<void> asking;
        auto asked = asking.get_future();
        // Declared after the shell on purpose: a future from std::async waits for its thread when
        // destroyed, so the thread is finished with the shell before the shell goes, even after a
        // failed ASSERT.
        auto waited = std::async(std::launch::async, [&] {
            asking.set_value();
            return shell->run_on_ui([] {}, std::chrono::seconds(60));
        });
        // Ensures that the other thread is running, though it may not have entered run_on_ui yet.
        // Whether the quit begins before or during the wait, the outcome must be Quitting.
        asked.wait();
        shell->exit(0);
        // The 20 seconds are well below the 60 of the wait itself, so being ready in time proves
        // that the quit ended it and not its own limit.
        ASSERT_EQ(waited.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the wait held the quit";
        EXPECT_EQ(waited.get(), UiRun::Quitting);
        EXPECT_EQ(shell->run(), 0);
    }
}
