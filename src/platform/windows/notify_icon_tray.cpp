/*
 * Shows the tray icon through a hidden window whose procedure receives the icon's events, menu
 * choices and queued work. The setters do not touch the state directly: they push a closure onto a
 * mutex-guarded queue and post work_message, and the window's thread runs it, so the menu, tooltip
 * and image need no lock of their own. Creation stores the state pointer in the window during
 * WM_NCCREATE and then adds the icon. Destruction deletes the icon, detaches the state and
 * destroys the window, which Windows permits only on the thread that created it.
 */
#include "platform/windows/notify_icon_tray.hpp"

#include "core/log.hpp"
#include "platform/windows/wide_text.hpp"

#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <shellapi.h>

namespace sayo::platform::win32 {

namespace {

constexpr wchar_t const* tray_class = L"SayoTrayWindow";
// One above callback_message (WM_APP + 10), so that handle can tell queued work from icon events.
constexpr UINT work_message = WM_APP + 11;

// The icons compiled into sayo.exe (resources 1 and 2), else the system's.
HICON load_icon(app::TrayImage image)
{
    int const size = GetSystemMetrics(SM_CXSMICON);
    auto* module = GetModuleHandleW(nullptr);
    // LR_SHARED leaves the handle owned and cached by the system, so data() can load the icon for
    // every update without a matching DestroyIcon.
    auto* icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(image == app::TrayImage::Recording ? 2 : 1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR | LR_SHARED));
    if (icon == nullptr)
        icon = LoadIconW(nullptr, image == app::TrayImage::Recording ? IDI_WARNING : IDI_APPLICATION);
    return icon;
}

}

// Shared rather than owned outright, because queued closures capture it and may outlive the
// NotifyIconTray that posted them.
struct NotifyIconTray::State {
    app::TrayIconEvents events;
    HWND window {nullptr};
    UINT taskbar_created {0};
    std::vector<app::TrayMenuEntry> menu;
    std::wstring tooltip;
    app::TrayImage image {app::TrayImage::Idle};
    bool added {false};
    std::mutex queue_mutex;
    std::deque<std::function<void()>> queue;

    NOTIFYICONDATAW data(UINT flags) const
    {
        NOTIFYICONDATAW nid {};
        nid.cbSize = sizeof nid;
        nid.hWnd = window;
        nid.uID = icon_id;
        nid.uFlags = flags;
        nid.uCallbackMessage = callback_message;
        nid.hIcon = load_icon(image);
        // nid starts zeroed and the copy stops one short of the 128-character buffer, so a
        // 200-character tooltip is cut to 127 and stays terminated.
        wcsncpy(nid.szTip, tooltip.c_str(), std::size(nid.szTip) - 1);
        return nid;
    }

    void add()
    {
        auto nid = data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
        added = Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
        if (!added) {
            log().warn("The tray icon could not be added (Windows error {})", GetLastError());
            return;
        }
        // The version belongs to the icon just added, so it is set again after every NIM_ADD;
        // handle relies on version 4 putting the event in the low word of lparam.
        nid.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &nid);
    }

    // When the icon is not there, the whole icon is added instead: this retries an earlier failed
    // add and carries the changed field with it.
    void update(UINT flags)
    {
        if (!added) {
            add();
            return;
        }
        auto nid = data(flags);
        Shell_NotifyIconW(NIM_MODIFY, &nid);
    }

    void show_menu()
    {
        HMENU popup = CreatePopupMenu();
        // Separators use up an index too: the rows Open, separator, Quit get the ids 1, none and
        // 3, which WM_COMMAND turns back into menu[0] and menu[2].
        for (std::size_t i = 0; i < menu.size(); ++i) {
            if (menu[i].is_separator())
                AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
            else
                AppendMenuW(popup, MF_STRING, UINT_PTR(i + 1), to_wide(menu[i].label).c_str());
        }
        POINT at {};
        GetCursorPos(&at);
        // The menu closes when the user clicks elsewhere only if its window is in front.
        SetForegroundWindow(window);
        TrackPopupMenuEx(popup, TPM_RIGHTBUTTON | (GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN), at.x, at.y, window, nullptr);
        // The harmless message makes the window's thread leave the menu cleanly; without it the
        // next menu may close as soon as it opens.
        PostMessageW(window, WM_NULL, 0, 0);
        DestroyMenu(popup);
    }

    // Drains the queue, so one work_message may run several closures and the messages posted for
    // the later ones find nothing to do.
    void run_queue()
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
            // Runs with the lock released, so that the work may itself call post() without
            // deadlocking on queue_mutex.
            work();
        }
    }

    LRESULT handle(UINT msg, WPARAM wparam, LPARAM lparam)
    {
        if (msg == work_message) {
            run_queue();
            return 0;
        }
        if (taskbar_created != 0 && msg == taskbar_created) {
            // Explorer restarted and forgot every icon.
            added = false;
            add();
            return 0;
        }
        if (msg == callback_message) {
            switch (LOWORD(lparam)) {
            case NIN_SELECT:
            case NIN_KEYSELECT:
            case WM_LBUTTONDBLCLK:
                if (events.activated)
                    events.activated();
                break;
            case WM_CONTEXTMENU:
            case WM_RBUTTONUP:
                show_menu();
                break;
            default:
                break;
            }
            return 0;
        }
        if (msg == WM_COMMAND && HIWORD(wparam) == 0) {
            auto index = std::size_t(LOWORD(wparam));
            // Row id 0 and ids beyond the current menu are ignored, which keeps index - 1 in
            // range.
            if (index >= 1 && index <= menu.size() && !menu[index - 1].is_separator() && events.menu_selected) {
                auto id = menu[index - 1].id;
                events.menu_selected(id);
            }
            return 0;
        }
        return DefWindowProcW(window, msg, wparam, lparam);
    }
};

namespace {

LRESULT CALLBACK tray_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        // Set here, before CreateWindowExW returns, because handle passes this window to
        // DefWindowProcW while creation is still going on.
        static_cast<NotifyIconTray::State*>(create->lpCreateParams)->window = hwnd;
    }
    auto* state = reinterpret_cast<NotifyIconTray::State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // There is no state for messages sent before WM_NCCREATE or after the destructor has cleared
    // the pointer; those get the default handling.
    return state ? state->handle(msg, wparam, lparam) : DefWindowProcW(hwnd, msg, wparam, lparam);
}

}

std::expected<std::shared_ptr<NotifyIconTray>, std::string> NotifyIconTray::create(app::TrayIconEvents events)
{
    WNDCLASSEXW wc {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = tray_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = tray_class;
    // A second tray in the process finds the class already registered; this call then fails and
    // the window uses the existing class.
    RegisterClassExW(&wc);
    auto state = std::make_shared<State>();
    state->events = std::move(events);
    state->tooltip = L"Sayo от Nolvik";
    state->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    // A hidden top-level window, not a message-only one: only top-level windows get broadcasts.
    if (CreateWindowExW(0, tray_class, L"Sayo tray", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, state.get()) == nullptr)
        return std::unexpected(fmt::format("the tray's window could not be created (Windows error {})", GetLastError()));
    // Explorer of an elevated desktop still sends the broadcast to this process.
    ChangeWindowMessageFilterEx(state->window, state->taskbar_created, MSGFLT_ALLOW, nullptr);
    state->add();
    return std::shared_ptr<NotifyIconTray>(new NotifyIconTray(std::move(state)));
}

NotifyIconTray::~NotifyIconTray()
{
    if (m_state->added) {
        auto nid = m_state->data(0);
        Shell_NotifyIconW(NIM_DELETE, &nid);
    }
    SetWindowLongPtrW(m_state->window, GWLP_USERDATA, 0);
    DestroyWindow(m_state->window);
}

HWND NotifyIconTray::window() const
{
    return m_state->window;
}

void NotifyIconTray::set_menu(std::vector<app::TrayMenuEntry> entries)
{
    post([state = m_state, entries = std::move(entries)]() mutable { state->menu = std::move(entries); });
}

void NotifyIconTray::set_tooltip(std::string text)
{
    post([state = m_state, text = to_wide(text)] {
        state->tooltip = text;
        state->update(NIF_TIP | NIF_SHOWTIP);
    });
}

void NotifyIconTray::set_image(app::TrayImage image)
{
    post([state = m_state, image] {
        // An unchanged image is skipped only while the icon is present; otherwise update() gets
        // another chance to add it.
        if (state->image == image && state->added)
            return;
        state->image = image;
        state->update(NIF_ICON);
    });
}

void NotifyIconTray::post(std::function<void()> work)
{
    {
        std::lock_guard lock(m_state->queue_mutex);
        m_state->queue.push_back(std::move(work));
    }
    // Posted after the push, so the work is already queued when the message arrives.
    PostMessageW(m_state->window, work_message, 0, 0);
}

}
