#include "platform/windows/webview2_shell.hpp"

#include "app/page_crash_budget.hpp"
#include "app/url_policy.hpp"
#include "core/log.hpp"
#include "platform/windows/ui_assets.hpp"
#include "platform/windows/webview2_com.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "platform/windows/webview2_transport_script.hpp"
#include "platform/windows/wide_text.hpp"

#include <atomic>
#include <boost/url/parse.hpp>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <shellapi.h>
#include <shlwapi.h>
#include <thread>

namespace sayo::platform::win32 {

namespace {

namespace wv = webview2;
using Json = nlohmann::ordered_json;
using app::WindowLabel;

constexpr wchar_t const* main_class = L"SayoMainWindow";
constexpr wchar_t const* capsule_class = L"SayoCapsuleWindow";
constexpr wchar_t const* messages_class = L"SayoShellMessages";
constexpr wchar_t const* main_title = L"Sayo от Nolvik";
constexpr wchar_t const* capsule_title = L"Sayo от Nolvik Capsule";
constexpr char const* main_path = "/index.html";
constexpr char const* capsule_path = "/index.html#capsule";
constexpr UINT work_message = WM_APP + 1;
constexpr UINT quit_message = WM_APP + 2;
constexpr int main_width = 900;
constexpr int main_height = 700;
constexpr int main_min_width = 720;
constexpr int main_min_height = 480;
constexpr int capsule_size = 80;
// Events held for a page still coming up; more than that and the oldest go.
constexpr std::size_t max_waiting_events = 256;

std::string dump(Json const& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<int> number_arg(Json const& args, char const* name)
{
    auto it = args.find(name);
    if (it == args.end() || !it->is_number())
        return std::nullopt;
    auto v = it->get<double>();
    if (!std::isfinite(v) || std::abs(v) > 1e6)
        return std::nullopt;
    return int(std::lround(v));
}

UINT dpi_of(HWND window)
{
    UINT dpi = window ? GetDpiForWindow(window) : 0;
    return dpi ? dpi : GetDpiForSystem();
}

int scaled(int logical, UINT dpi)
{
    return MulDiv(logical, int(dpi), USER_DEFAULT_SCREEN_DPI);
}

std::string window_error(char const* what)
{
    return fmt::format("{} failed (Windows error {})", what, GetLastError());
}

std::wstring response_headers(std::string const& mime_type)
{
    return to_wide(fmt::format("Content-Type: {}\r\nContent-Security-Policy: {}\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-cache",
        mime_type, app::content_security_policy()));
}

}

bool is_shell_url(std::string_view url)
{
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed)
        return false;
    return parsed->scheme_id() == boost::urls::scheme::https && parsed->encoded_host() == "app.sayo.invalid" && !parsed->has_port()
        && !parsed->has_userinfo();
}

struct WebView2Shell::Impl {
    // One window and its web view. The page is up once it has spoken to the native side since it
    // was last loaded; events for it wait until then. Its crash budget counts how often its
    // page's processes ended lately.
    struct View {
        HWND window {nullptr};
        wv::ComPtr<wv::ICoreWebView2Controller> controller;
        wv::ComPtr<wv::ICoreWebView2> webview;
        // The browser the controller belongs to (see Impl::browser).
        int browser {0};
        // The browser a view is being made in for this window, 0 when none is.
        int pending_browser {0};
        bool up {false};
        std::deque<std::wstring> waiting;
        app::PageCrashBudget crashes;
        bool given_up_told {false};
    };

    Options options;
    HWND messages {nullptr};
    View main;
    View capsule;
    HWND main_note {nullptr};
    wv::ComPtr<wv::ICoreWebView2Environment> environment;
    // Counts the environments made: a browser process that ended takes its views with it, and
    // what still arrives from them afterwards is told apart by this number.
    int browser {0};
    bool environment_starting {false};
    // Where the main window was when it was last closed, for the one made again after it.
    std::optional<app::WindowState> closed_geometry;
    MessageHandler handler;
    std::function<bool()> close_handler;
    std::function<void(bool)> visibility_handler;
    std::mutex queue_mutex;
    std::deque<std::function<void()>> queue;
    // Set under queue_mutex once the message loop has ended: nothing posted runs any more.
    bool loop_ended {false};
    // Set (under quit_mutex, told through quit_changed) once quitting begins: whoever waits on
    // this thread stops waiting then.
    std::mutex quit_mutex;
    std::condition_variable quit_changed;
    std::atomic<bool> quitting {false};
    int exit_code {0};
    bool web_unavailable_told {false};
    std::atomic<bool> web_available {true};
    // Why the pages cannot be shown, for the note of a main window made again.
    std::string unavailable_reason;

    explicit Impl(Options o) : options(std::move(o)) {}

    View& view(WindowLabel label) { return label == WindowLabel::Main ? main : capsule; }

    void create_windows();
    void create_main_window();
    void add_main_note(std::string const& reason);
    void start_web();
    void start_environment();
    void web_unavailable(std::string reason);
    void create_view(WindowLabel label);
    void create_missing_views();
    HRESULT setup_view(WindowLabel label, wv::ICoreWebView2Controller* controller);
    void deliver(WindowLabel label, std::string_view event, std::wstring message);
    void page_came_up(WindowLabel label);
    void process_failed(WindowLabel label, int from_browser, wv::ProcessFailedKind kind);
    void browser_ended();
    void say_page_given_up(WindowLabel label);
    void main_destroyed();
    void set_quitting(bool value)
    {
        {
            std::lock_guard lock(quit_mutex);
            quitting = value;
        }
        quit_changed.notify_all();
    }
    void resize_view(WindowLabel label);
    void on_web_message(WindowLabel label, wv::ICoreWebView2WebMessageReceivedEventArgs* args);
    void serve(wv::ICoreWebView2WebResourceRequestedEventArgs* args);
    void run_queue();
    LRESULT window_proc(WindowLabel label, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
};

namespace {

LRESULT CALLBACK shell_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* creating = static_cast<WebView2Shell::Impl*>(create->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creating));
        // Known by their handles from their first message on: the messages of CreateWindowExW
        // (WM_GETMINMAXINFO, WM_SIZE) come before it returns the handle.
        wchar_t name[64] {};
        GetClassNameW(hwnd, name, 64);
        if (std::wstring_view(name) == capsule_class)
            creating->capsule.window = hwnd;
        else if (std::wstring_view(name) == messages_class)
            creating->messages = hwnd;
        else
            creating->main.window = hwnd;
    }
    auto* impl = reinterpret_cast<WebView2Shell::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (impl == nullptr)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    if (hwnd == impl->messages) {
        if (msg == work_message) {
            impl->run_queue();
            return 0;
        }
        if (msg == quit_message || msg == WM_ENDSESSION) {
            if (msg == WM_ENDSESSION && !wparam)
                return 0;
            impl->set_quitting(true);
            PostQuitMessage(impl->exit_code);
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
    return impl->window_proc(hwnd == impl->capsule.window ? WindowLabel::Capsule : WindowLabel::Main, hwnd, msg, wparam, lparam);
}

void register_class(wchar_t const* name, HBRUSH background)
{
    WNDCLASSEXW wc {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = shell_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    // The icon compiled into sayo.exe (resource 1), else the system's.
    wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    if (wc.hIcon == nullptr)
        wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wc.hIconSm = wc.hIcon;
    RegisterClassExW(&wc);
}

}

void WebView2Shell::Impl::create_windows()
{
    register_class(main_class, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    register_class(capsule_class, nullptr);
    register_class(messages_class, nullptr);
    auto* instance = GetModuleHandleW(nullptr);
    messages = CreateWindowExW(0, messages_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
    create_main_window();
    UINT const dpi = GetDpiForSystem();

    // Never activated (it must not take the focus from the program being dictated into), above
    // everything, out of the taskbar; no redirection surface, so the page's transparent
    // background shows what is behind.
    capsule.window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_NOREDIRECTIONBITMAP, capsule_class, capsule_title,
        WS_POPUP, 0, 0, scaled(capsule_size, dpi), scaled(capsule_size, dpi), nullptr, nullptr, instance, this);
    if (main.window == nullptr || capsule.window == nullptr || messages == nullptr)
        log().error("{}", window_error("Creating the windows"));
}

// The main window, hidden, centred on the primary monitor's work area, in its pixels.
void WebView2Shell::Impl::create_main_window()
{
    UINT const dpi = GetDpiForSystem();
    int const width = scaled(main_width, dpi);
    int const height = scaled(main_height, dpi);
    RECT work {0, 0, 1024, 768};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    int const x = work.left + std::max(0, int(work.right - work.left - width) / 2);
    int const y = work.top + std::max(0, int(work.bottom - work.top - height) / 2);
    main.window = CreateWindowExW(WS_EX_APPWINDOW, main_class, main_title, WS_OVERLAPPEDWINDOW, x, y, width, height, nullptr, nullptr,
        GetModuleHandleW(nullptr), this);
    main.up = false;
    main.waiting.clear();
    main.crashes.reset();
    main.given_up_told = false;
}

void WebView2Shell::Impl::add_main_note(std::string const& reason)
{
    if (main.window == nullptr || main_note != nullptr)
        return;
    auto text = to_wide(fmt::format("Для окон Sayo нужен Microsoft Edge WebView2 Runtime.\r\nУстановите его: {}\r\n\r\n"
                                    "Горячая клавиша, диктовка и значок в области уведомлений работают и без него.\r\n\r\n{}",
        webview2_download_url, reason));
    RECT client {};
    GetClientRect(main.window, &client);
    main_note = CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, 24, 24, client.right - 48, client.bottom - 48,
        main.window, nullptr, GetModuleHandleW(nullptr), nullptr);
}

void WebView2Shell::Impl::start_web()
{
    auto runtime = find_webview2_runtime(options.program_dir);
    if (!runtime) {
        web_unavailable(runtime.error());
        return;
    }
    log().info("WebView2 runtime: {} {}", to_utf8(runtime->dll.wstring()), runtime->version);
    start_environment();
}

// A new browser (at the start, and after the last one ended); its views are made as soon as it
// is there.
void WebView2Shell::Impl::start_environment()
{
    auto runtime = find_webview2_runtime(options.program_dir);
    if (!runtime) {
        web_unavailable(runtime.error());
        return;
    }
    environment_starting = true;
    int const made = ++browser;
    auto completed = wv::EnvironmentCompleted::create([this, made](HRESULT result, wv::ICoreWebView2Environment* env) -> HRESULT {
        if (made != browser)
            return S_OK;
        environment_starting = false;
        if (FAILED(result) || env == nullptr) {
            web_unavailable(fmt::format("the WebView2 runtime did not start (error 0x{:08x})", unsigned(result)));
            return S_OK;
        }
        environment = wv::ComPtr<wv::ICoreWebView2Environment>::share(env);
        create_missing_views();
        return S_OK;
    });
    HRESULT started = create_webview2_environment(*runtime, options.data_dir / L"webview2", completed.get());
    if (FAILED(started)) {
        environment_starting = false;
        web_unavailable(fmt::format("the WebView2 runtime did not start (error 0x{:08x})", unsigned(started)));
    }
}

// Every window without a view gets one, but a page given up on (until it is asked for again).
void WebView2Shell::Impl::create_missing_views()
{
    if (!environment) {
        if (!environment_starting && web_available)
            start_environment();
        return;
    }
    for (auto label : {WindowLabel::Main, WindowLabel::Capsule}) {
        auto& v = view(label);
        if (v.window != nullptr && !v.controller && v.pending_browser != browser && !v.crashes.given_up())
            create_view(label);
    }
}

void WebView2Shell::Impl::web_unavailable(std::string reason)
{
    log().error("The windows cannot show their pages: {}", reason);
    web_available = false;
    unavailable_reason = reason;
    add_main_note(reason);
    if (web_unavailable_told || !options.on_web_unavailable)
        return;
    web_unavailable_told = true;
    // From the message loop, once the start-up has set up the tray and the hotkey.
    {
        std::lock_guard lock(queue_mutex);
        queue.push_back([this, reason = std::move(reason)] { options.on_web_unavailable(reason); });
    }
    PostMessageW(messages, work_message, 0, 0);
}

void WebView2Shell::Impl::create_view(WindowLabel label)
{
    HWND const parent = view(label).window;
    int const made_by = browser;
    // Asked for once per window and browser: a second request while the first is under way
    // would give the window two views.
    view(label).pending_browser = made_by;
    auto completed = wv::ControllerCompleted::create([this, label, parent, made_by](HRESULT result, wv::ICoreWebView2Controller* controller) -> HRESULT {
        auto& v = view(label);
        if (v.window == parent && v.pending_browser == made_by)
            v.pending_browser = 0;
        // The window was closed (or closed and made again), or the browser ended, while the view
        // was being made: that is no failure of the runtime, and the window made again (or the
        // next browser) gets a view of its own.
        if (v.window != parent || made_by != browser || v.controller) {
            log().info("A {} view was made for a window or browser that is gone; dropped", app::label_name(label));
            if (SUCCEEDED(result) && controller != nullptr)
                controller->Close();
            return S_OK;
        }
        if (FAILED(result) || controller == nullptr) {
            web_unavailable(fmt::format("the {} view was not created (error 0x{:08x})", app::label_name(label), unsigned(result)));
            return S_OK;
        }
        HRESULT set = setup_view(label, controller);
        if (FAILED(set))
            web_unavailable(fmt::format("the {} view could not be set up (error 0x{:08x})", app::label_name(label), unsigned(set)));
        return S_OK;
    });
    HRESULT started = environment->CreateCoreWebView2Controller(parent, completed.get());
    if (FAILED(started))
        web_unavailable(fmt::format("the {} view was not created (error 0x{:08x})", app::label_name(label), unsigned(started)));
}

HRESULT WebView2Shell::Impl::setup_view(WindowLabel label, wv::ICoreWebView2Controller* controller)
{
    auto& v = view(label);
    v.controller = wv::ComPtr<wv::ICoreWebView2Controller>::share(controller);
    v.browser = browser;
    v.up = false;
    if (label == WindowLabel::Capsule) {
        if (auto second = v.controller.query<wv::ICoreWebView2Controller2>(wv::IID_ICoreWebView2Controller2))
            second->put_DefaultBackgroundColor(wv::COREWEBVIEW2_COLOR {0, 0, 0, 0});
        else
            log().warn("The WebView2 runtime cannot give the capsule a transparent background");
    }
    HRESULT hr = controller->get_CoreWebView2(v.webview.put());
    if (FAILED(hr) || !v.webview)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    auto* webview = v.webview.get();

    wv::ComPtr<wv::ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview->get_Settings(settings.put())) && settings) {
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_AreDefaultContextMenusEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        settings->put_IsWebMessageEnabled(TRUE);
    }

    EventRegistrationToken token {};
    auto filter = to_wide(std::string(shell_origin) + "/*");
    if (FAILED(hr = webview->AddWebResourceRequestedFilter(filter.c_str(), wv::WebResourceContext::All)))
        return hr;
    auto resources = wv::WebResourceRequested::create([this](wv::ICoreWebView2*, wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
        serve(args);
        return S_OK;
    });
    if (FAILED(hr = webview->add_WebResourceRequested(resources.get(), &token)))
        return hr;

    auto navigation = wv::NavigationStarting::create([this, label](wv::ICoreWebView2*, wv::ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR raw = nullptr;
        args->get_Uri(&raw);
        auto uri = to_utf8(wv::take_string(raw));
        if (is_shell_url(uri)) {
            // A new document: events wait until it speaks.
            view(label).up = false;
            return S_OK;
        }
        args->put_Cancel(TRUE);
        if (app::is_web_url(uri)) {
            if (auto opened = open_in_browser(uri); !opened)
                log().warn("Could not open {} in the browser: {}", uri, opened.error());
        } else {
            log().warn("Refused navigation to {}", uri);
        }
        return S_OK;
    });
    if (FAILED(hr = webview->add_NavigationStarting(navigation.get(), &token)))
        return hr;

    // Pages never open windows of their own; a web link meant for one goes to the browser.
    auto new_window = wv::NewWindowRequested::create([](wv::ICoreWebView2*, wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
        args->put_Handled(TRUE);
        LPWSTR raw = nullptr;
        args->get_Uri(&raw);
        auto uri = to_utf8(wv::take_string(raw));
        if (app::is_web_url(uri) && !is_shell_url(uri)) {
            if (auto opened = open_in_browser(uri); !opened)
                log().warn("Could not open {} in the browser: {}", uri, opened.error());
        } else {
            log().warn("Refused a new window for {}", uri);
        }
        return S_OK;
    });
    if (FAILED(hr = webview->add_NewWindowRequested(new_window.get(), &token)))
        return hr;

    auto messages_handler = wv::WebMessageReceived::create([this, label](wv::ICoreWebView2*, wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
        on_web_message(label, args);
        return S_OK;
    });
    if (FAILED(hr = webview->add_WebMessageReceived(messages_handler.get(), &token)))
        return hr;

    auto failed = wv::ProcessFailed::create([this, label, from_browser = browser](wv::ICoreWebView2*, wv::ICoreWebView2ProcessFailedEventArgs* args) {
        wv::ProcessFailedKind kind {};
        args->get_ProcessFailedKind(&kind);
        process_failed(label, from_browser, kind);
        return S_OK;
    });
    if (FAILED(hr = webview->add_ProcessFailed(failed.get(), &token)))
        return hr;

    resize_view(label);
    controller->put_IsVisible(TRUE);

    // The transport must be in place before the page's first script runs: navigate once the
    // runtime has taken the script.
    auto url = to_wide(std::string(shell_origin) + (label == WindowLabel::Main ? main_path : capsule_path));
    auto added = wv::ScriptAdded::create([this, label, url](HRESULT result, LPCWSTR) {
        auto& added_view = view(label);
        if (FAILED(result))
            log().error("The bridge script was refused (error 0x{:08x}); the {} page cannot reach the application", unsigned(result), app::label_name(label));
        if (added_view.webview)
            added_view.webview->Navigate(url.c_str());
        return S_OK;
    });
    auto script = to_wide(webview2_transport_script);
    return webview->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get());
}

void WebView2Shell::Impl::deliver(WindowLabel label, std::string_view event, std::wstring message)
{
    auto& v = view(label);
    if (v.window == nullptr)
        return;
    if (v.up && v.webview) {
        v.webview->PostWebMessageAsJson(message.c_str());
        return;
    }
    // A page still coming up gets its events once it is there. A level reading is stale by then.
    if (event == "audio:volume")
        return;
    if (v.waiting.size() >= max_waiting_events)
        v.waiting.pop_front();
    v.waiting.push_back(std::move(message));
}

void WebView2Shell::Impl::page_came_up(WindowLabel label)
{
    auto& v = view(label);
    if (v.up)
        return;
    v.up = true;
    v.crashes.page_up(app::PageCrashBudget::Clock::now());
    log().info("The {} window's page is up", app::label_name(label));
    auto waiting = std::exchange(v.waiting, {});
    for (auto const& message : waiting)
        if (v.webview)
            v.webview->PostWebMessageAsJson(message.c_str());
}

void WebView2Shell::Impl::process_failed(WindowLabel label, int from_browser, wv::ProcessFailedKind kind)
{
    auto& v = view(label);
    // From a browser already given up for a new one, or a view already closed.
    if (from_browser != browser || v.browser != from_browser || !v.webview)
        return;
    switch (kind) {
    case wv::ProcessFailedKind::BrowserProcessExited:
        browser_ended();
        return;
    case wv::ProcessFailedKind::RenderProcessExited:
    case wv::ProcessFailedKind::RenderProcessUnresponsive:
        break;
    default:
        // A frame's renderer or a helper process: the page itself goes on.
        log().warn("A WebView2 process of the {} window ended (kind {}); its page goes on", app::label_name(label), int(kind));
        return;
    }
    v.up = false;
    char const* why = kind == wv::ProcessFailedKind::RenderProcessExited ? "ended" : "stopped answering";
    if (v.crashes.crashed(app::PageCrashBudget::Clock::now()) == app::PageCrashBudget::Verdict::Reload) {
        log().error("The page process of the {} window {}; loading its page again (crash {} of at most {} in a row)", app::label_name(label), why,
            v.crashes.crashes(), app::PageCrashBudget::max_reloads);
        v.webview->Reload();
        return;
    }
    log().error("The page process of the {} window {} again: its page ended {} times in a row and is not loaded again{}", app::label_name(label),
        why, v.crashes.crashes(), label == WindowLabel::Main ? " until the window is asked for again" : "; restart Sayo to get the capsule back");
    say_page_given_up(label);
}

// The browser process ended: every view of it is closed, and each view has one crash to count.
// The views whose budget allows it are made again in a new browser.
void WebView2Shell::Impl::browser_ended()
{
    int const ended = browser;
    environment.reset();
    bool again = false;
    for (auto label : {WindowLabel::Main, WindowLabel::Capsule}) {
        auto& v = view(label);
        if (v.browser != ended || !v.controller)
            continue;
        v.controller->Close();
        v.controller.reset();
        v.webview.reset();
        v.up = false;
        if (v.crashes.crashed(app::PageCrashBudget::Clock::now()) == app::PageCrashBudget::Verdict::Reload) {
            log().error("The browser process of the {} window ended; making its view again (crash {} of at most {} in a row)", app::label_name(label),
                v.crashes.crashes(), app::PageCrashBudget::max_reloads);
            again = true;
            continue;
        }
        log().error("The browser process of the {} window ended again: its page ended {} times in a row and is not loaded again{}",
            app::label_name(label), v.crashes.crashes(),
            label == WindowLabel::Main ? " until the window is asked for again" : "; restart Sayo to get the capsule back");
        say_page_given_up(label);
    }
    // What the ended browser still reports is told apart by its number.
    ++browser;
    if (!again)
        return;
    // Not from inside the runtime's own callback.
    {
        std::lock_guard lock(queue_mutex);
        queue.push_back([this] { create_missing_views(); });
    }
    PostMessageW(messages, work_message, 0, 0);
}

// A native message: the page that would have said it is gone. Shown from a thread of its own, so
// that the windows, the tray and the hotkey go on meanwhile.
void WebView2Shell::Impl::say_page_given_up(WindowLabel label)
{
    auto& v = view(label);
    if (v.given_up_told)
        return;
    v.given_up_told = true;
    bool const is_main = label == WindowLabel::Main;
    auto text = to_wide(fmt::format("{0}\n\nСтраница аварийно завершилась {1} раз подряд и больше не загружается. {2}\n\n"
                                    "The page crashed {1} times in a row and is not loaded again. {3}",
        is_main ? "Окно Sayo не может показать свою страницу" : "Капсула Sayo не может показать свою страницу", v.crashes.crashes(),
        is_main ? "Откройте окно снова из меню в трее или перезапустите Sayo." : "Перезапустите Sayo, чтобы вернуть капсулу.",
        is_main ? "Open the window again from the tray menu, or restart Sayo." : "Restart Sayo to get the capsule back."));
    std::wstring title = is_main ? L"Sayo от Nolvik: ошибка окна" : L"Sayo от Nolvik: ошибка капсулы";
    std::thread([text = std::move(text), title = std::move(title)] {
        MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    }).detach();
}

void WebView2Shell::Impl::main_destroyed()
{
    if (main.controller)
        main.controller->Close();
    main.controller.reset();
    main.webview.reset();
    main.window = nullptr;
    main.pending_browser = 0;
    main.up = false;
    main.waiting.clear();
    main_note = nullptr;
}

void WebView2Shell::Impl::resize_view(WindowLabel label)
{
    auto& v = view(label);
    if (!v.controller || v.window == nullptr)
        return;
    RECT client {};
    GetClientRect(v.window, &client);
    v.controller->put_Bounds(client);
}

void WebView2Shell::Impl::on_web_message(WindowLabel label, wv::ICoreWebView2WebMessageReceivedEventArgs* args)
{
    LPWSTR raw = nullptr;
    args->get_Source(&raw);
    auto source = to_utf8(wv::take_string(raw));
    raw = nullptr;
    args->get_WebMessageAsJson(&raw);
    auto envelope = Json::parse(to_utf8(wv::take_string(raw)), nullptr, false);
    if (envelope.is_discarded() || !envelope.is_object() || !envelope.contains("id") || !envelope["id"].is_number_integer()) {
        log().warn("Dropped a web message that is not a bridge request, from {}", source);
        return;
    }
    auto const id = envelope["id"].get<std::int64_t>();
    auto answer = [this, label, id](Json result) {
        auto& v = view(label);
        if (!v.webview)
            return;
        auto text = to_wide(dump(Json {{"reply_to", id}, {"reply", std::move(result)}}));
        v.webview->PostWebMessageAsJson(text.c_str());
    };
    // The web view's WebMessageReceived hears the top document only (a frame inside the page
    // has no window.chrome.webview of its own to post with): the source is the document's
    // address, and only the application's own origin may call the bridge.
    if (!is_shell_url(source)) {
        log().warn("Refused a bridge message from {} (only the application's own pages may call it)", source);
        answer(Json {{"err", "bridge calls are accepted only from the application's own pages"}});
        return;
    }
    page_came_up(label);
    if (!handler || !envelope.contains("message")) {
        answer(Json {{"err", "the bridge could not read the message"}});
        return;
    }
    handler(label, envelope["message"], std::move(answer));
}

void WebView2Shell::Impl::serve(wv::ICoreWebView2WebResourceRequestedEventArgs* args)
{
    if (!environment)
        return;
    wv::ComPtr<wv::ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request)
        return;
    LPWSTR raw = nullptr;
    request->get_Uri(&raw);
    auto uri = to_utf8(wv::take_string(raw));
    UiResponse response;
    if (auto parsed = boost::urls::parse_uri(uri); parsed && is_shell_url(uri))
        response = find_embedded_asset(parsed->encoded_path());
    wv::ComPtr<IStream> stream;
    *stream.put() = SHCreateMemStream(reinterpret_cast<BYTE const*>(response.body.data()), UINT(response.body.size()));
    if (!stream)
        return;
    wv::ComPtr<wv::ICoreWebView2WebResourceResponse> answer;
    auto headers = response_headers(response.mime_type);
    if (SUCCEEDED(environment->CreateWebResourceResponse(stream.get(), response.status, response.status == 200 ? L"OK" : L"Not Found", headers.c_str(), answer.put())))
        args->put_Response(answer.get());
}

void WebView2Shell::Impl::run_queue()
{
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(queue_mutex);
            if (queue.empty())
                return;
            work = std::move(queue.front());
            queue.pop_front();
        }
        work();
    }
}

LRESULT WebView2Shell::Impl::window_proc(WindowLabel label, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    auto& v = view(label);
    switch (msg) {
    case WM_SIZE:
        resize_view(label);
        if (label == WindowLabel::Main && main_note != nullptr)
            MoveWindow(main_note, 24, 24, std::max(0, int(LOWORD(lparam)) - 48), std::max(0, int(HIWORD(lparam)) - 48), TRUE);
        return 0;
    case WM_MOVE:
        if (v.controller)
            v.controller->NotifyParentWindowPositionChanged();
        return 0;
    case WM_SHOWWINDOW:
        if (label == WindowLabel::Main && visibility_handler)
            visibility_handler(wparam != FALSE);
        break;
    case WM_GETMINMAXINFO:
        if (label == WindowLabel::Main) {
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            UINT dpi = dpi_of(hwnd);
            info->ptMinTrackSize = {scaled(main_min_width, dpi), scaled(main_min_height, dpi)};
            return 0;
        }
        break;
    case WM_DPICHANGED: {
        auto const* suggested = reinterpret_cast<RECT const*>(lparam);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left, suggested->bottom - suggested->top,
            SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_MOUSEACTIVATE:
        if (label == WindowLabel::Capsule && (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE))
            return MA_NOACTIVATE;
        break;
    case WM_SETFOCUS:
        if (v.controller)
            v.controller->MoveFocus(wv::MoveFocusReason::Programmatic);
        return 0;
    case WM_CLOSE:
        // The capsule is the page's to close: only the exit item of its menu ends the application.
        if (label == WindowLabel::Capsule)
            return 0;
        if (close_handler && close_handler())
            return 0;
        // Destroyed now; one made again later opens where this one was.
        if (RECT rect {}; !IsIconic(hwnd) && GetWindowRect(hwnd, &rect) && rect.right > rect.left && rect.bottom > rect.top)
            closed_geometry = app::WindowState {rect.left, rect.top, std::uint32_t(rect.right - rect.left), std::uint32_t(rect.bottom - rect.top)};
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        if (label == WindowLabel::Main)
            main_destroyed();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

WebView2Shell::WebView2Shell(Options options) : m_impl(std::make_unique<Impl>(std::move(options)))
{
    m_impl->create_windows();
    m_impl->start_web();
}

WebView2Shell::~WebView2Shell()
{
    m_impl->visibility_handler = nullptr;
    m_impl->close_handler = nullptr;
    for (auto* v : {&m_impl->main, &m_impl->capsule}) {
        if (v->controller)
            v->controller->Close();
        v->controller.reset();
        v->webview.reset();
        if (v->window)
            DestroyWindow(v->window);
        v->window = nullptr;
    }
    m_impl->environment.reset();
    if (m_impl->messages)
        DestroyWindow(m_impl->messages);
}

void WebView2Shell::set_message_handler(MessageHandler handler)
{
    m_impl->handler = std::move(handler);
}

void WebView2Shell::on_main_visibility(std::function<void(bool)> handler)
{
    m_impl->visibility_handler = std::move(handler);
}

bool WebView2Shell::web_available() const
{
    return m_impl->web_available.load();
}

bool WebView2Shell::quitting() const
{
    return m_impl->quitting.load();
}

WebView2Shell::UiRun WebView2Shell::run_on_ui(std::function<void()> work, std::chrono::milliseconds limit)
{
    auto* impl = m_impl.get();
    auto done = std::make_shared<bool>(false);
    if (impl->quitting)
        return UiRun::Quitting;
    post([impl, done, work = std::move(work)] {
        work();
        {
            std::lock_guard lock(impl->quit_mutex);
            *done = true;
        }
        impl->quit_changed.notify_all();
    });
    std::unique_lock lock(impl->quit_mutex);
    if (!impl->quit_changed.wait_for(lock, limit, [&] { return *done || impl->quitting.load(); }))
        return UiRun::TimedOut;
    return *done ? UiRun::Done : UiRun::Quitting;
}

int WebView2Shell::run()
{
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Nothing runs on this thread any more: work still waiting (a show asked on the request pipe,
    // say) is let go now, so that whoever waits on it learns at once instead of at its time limit.
    m_impl->set_quitting(true);
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_impl->queue_mutex);
        m_impl->loop_ended = true;
        dropped.swap(m_impl->queue);
    }
    dropped.clear();
    return m_impl->exit_code;
}

std::expected<Json, std::string> WebView2Shell::window_op(WindowLabel label, std::string_view op, Json const& args)
{
    HWND window = m_impl->view(label).window;
    if (window == nullptr)
        return std::unexpected(fmt::format("the window `{}` no longer exists", app::label_name(label)));
    UINT const dpi = dpi_of(window);
    if (op == "setSize") {
        auto width = number_arg(args, "width");
        auto height = number_arg(args, "height");
        if (!width || !height || *width <= 0 || *height <= 0)
            return std::unexpected("setSize needs positive numbers `width` and `height`");
        // Logical size of the client area; the frame (none for the capsule) comes on top.
        RECT rect {0, 0, scaled(*width, dpi), scaled(*height, dpi)};
        AdjustWindowRectExForDpi(&rect, DWORD(GetWindowLongPtrW(window, GWL_STYLE)), FALSE, DWORD(GetWindowLongPtrW(window, GWL_EXSTYLE)), dpi);
        SetWindowPos(window, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return Json(nullptr);
    }
    if (op == "setPosition") {
        auto x = number_arg(args, "x");
        auto y = number_arg(args, "y");
        if (!x || !y)
            return std::unexpected("setPosition needs numbers `x` and `y`");
        SetWindowPos(window, nullptr, scaled(*x, dpi), scaled(*y, dpi), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return Json(nullptr);
    }
    if (op == "outerPosition") {
        RECT rect {};
        GetWindowRect(window, &rect);
        return Json {{"x", rect.left}, {"y", rect.top}};
    }
    if (op == "currentMonitor") {
        MONITORINFO info {};
        info.cbSize = sizeof info;
        if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &info))
            return Json(nullptr);
        return Json {{"width", info.rcMonitor.right - info.rcMonitor.left}, {"height", info.rcMonitor.bottom - info.rcMonitor.top},
            {"scaleFactor", double(dpi) / USER_DEFAULT_SCREEN_DPI}};
    }
    if (op == "show") {
        if (label == WindowLabel::Capsule)
            SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        else
            ShowWindow(window, SW_SHOW);
        return Json(nullptr);
    }
    if (op == "hide") {
        ShowWindow(window, SW_HIDE);
        return Json(nullptr);
    }
    if (op == "isVisible")
        return Json(bool(IsWindowVisible(window)));
    if (op == "setFocusable") {
        auto it = args.find("focusable");
        if (it == args.end() || !it->is_boolean())
            return std::unexpected("setFocusable needs the boolean `focusable`");
        auto style = GetWindowLongPtrW(window, GWL_EXSTYLE);
        style = it->get<bool>() ? (style & ~LONG_PTR(WS_EX_NOACTIVATE)) : (style | WS_EX_NOACTIVATE);
        SetWindowLongPtrW(window, GWL_EXSTYLE, style);
        return Json(nullptr);
    }
    if (op == "startDragging") {
        // Posted: the move loop is modal and must not run inside the runtime's callback.
        ReleaseCapture();
        PostMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
        return Json(nullptr);
    }
    return std::unexpected(fmt::format("unknown window operation `{}`", op));
}

void WebView2Shell::emit_to(WindowLabel label, std::string_view event, Json const& payload)
{
    auto message = to_wide(dump(Json {{"event", std::string(event)}, {"payload", payload}}));
    // Always through the queue, also on the UI thread: events from every thread then reach the
    // page in the order they were sent.
    post([impl = m_impl.get(), label, event = std::string(event), message = std::move(message)]() mutable {
        impl->deliver(label, event, std::move(message));
    });
}

void WebView2Shell::post(std::function<void()> work)
{
    {
        std::lock_guard lock(m_impl->queue_mutex);
        if (!m_impl->loop_ended) {
            m_impl->queue.push_back(std::move(work));
            work = nullptr;
        }
    }
    // Posted after the loop ended: let go at once (outside the lock: it may hold anything).
    if (work) {
        work = nullptr;
        return;
    }
    PostMessageW(m_impl->messages, work_message, 0, 0);
}

bool WebView2Shell::main_exists()
{
    return m_impl->main.window != nullptr;
}

void WebView2Shell::show_main()
{
    auto* impl = m_impl.get();
    if (impl->main.window == nullptr) {
        // Closed while close-to-tray was off: a new window with a fresh page, where the old one was.
        log().info("Making the main window again with a fresh page");
        impl->create_main_window();
        if (impl->main.window == nullptr) {
            log().error("{}", window_error("Making the main window again"));
            return;
        }
        if (impl->closed_geometry)
            set_main_geometry(*impl->closed_geometry);
        if (impl->web_available)
            impl->create_missing_views();
        else
            impl->add_main_note(impl->unavailable_reason);
    } else if (auto& page = impl->main; page.crashes.given_up()) {
        // Asked for again after its page was given up: one more fresh try.
        log().info("Loading the main window's page again on request");
        page.crashes.reset();
        page.given_up_told = false;
        if (page.webview)
            page.webview->Navigate(to_wide(std::string(shell_origin) + main_path).c_str());
        else
            impl->create_missing_views();
    }
    HWND window = impl->main.window;
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
}

void WebView2Shell::focus_main()
{
    if (HWND window = m_impl->main.window) {
        SetForegroundWindow(window);
        if (m_impl->main.controller)
            m_impl->main.controller->MoveFocus(wv::MoveFocusReason::Programmatic);
    }
}

void WebView2Shell::hide_main()
{
    if (HWND window = m_impl->main.window)
        ShowWindow(window, SW_HIDE);
}

std::optional<app::WindowState> WebView2Shell::main_outer_geometry()
{
    HWND window = m_impl->main.window;
    if (window == nullptr || IsIconic(window))
        return std::nullopt;
    RECT rect {};
    if (!GetWindowRect(window, &rect) || rect.right <= rect.left || rect.bottom <= rect.top)
        return std::nullopt;
    return app::WindowState {rect.left, rect.top, std::uint32_t(rect.right - rect.left), std::uint32_t(rect.bottom - rect.top)};
}

void WebView2Shell::set_main_geometry(app::WindowState const& state)
{
    if (HWND window = m_impl->main.window)
        SetWindowPos(window, nullptr, state.x, state.y, int(state.width), int(state.height), SWP_NOZORDER | SWP_NOACTIVATE);
}

void WebView2Shell::on_main_close_request(std::function<bool()> handler)
{
    m_impl->close_handler = std::move(handler);
}

std::expected<void, std::string> WebView2Shell::open_url(std::string const& url)
{
    return open_in_browser(url);
}

void WebView2Shell::exit(int code)
{
    m_impl->exit_code = code;
    m_impl->set_quitting(true);
    PostMessageW(m_impl->messages, quit_message, 0, 0);
}

void WebView2Shell::restart()
{
    std::wstring exe(MAX_PATH, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, exe.data(), DWORD(exe.size()));
    exe.resize(n);
    std::wstring command = GetCommandLineW();
    // This process quits from here on, unless the new one cannot start: nothing may wait on this
    // thread while the instance is handed over (before_restart stops the request pipe, whose
    // thread may be waiting on a show).
    m_impl->set_quitting(true);
    if (m_impl->options.before_restart)
        m_impl->options.before_restart();
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    if (n == 0 || !CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        log().error("{}", window_error("Restart"));
        m_impl->set_quitting(false);
        if (m_impl->options.restart_failed)
            m_impl->options.restart_failed();
        return;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    exit(0);
}

std::expected<void, std::string> open_in_browser(std::string const& url)
{
    if (!app::is_web_url(url))
        return std::unexpected("only http and https URLs can be opened");
    auto wide = to_wide(url);
    auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32)
        return std::unexpected(fmt::format("the browser could not be started (error {})", result));
    return {};
}

}
