#pragma once

#include "app/tray_icon.hpp"

#include <expected>
#include <memory>
#include <string>
#include <windows.h>

namespace sayo::platform::win32 {

// The tray icon on Windows: a notification-area icon (Shell_NotifyIconW) owned by a hidden
// window of the thread that creates it, which must run a message loop. A left click or the
// keyboard's select reports "activated", the right button or the context-menu key opens the
// menu, and a chosen row arrives as WM_COMMAND (row index + 1). The icon is added again when
// Explorer restarts (the "TaskbarCreated" broadcast). Calls may come from any thread.
class NotifyIconTray final : public app::TrayIcon {
public:
    static constexpr UINT icon_id = 1;
    static constexpr UINT callback_message = WM_APP + 10;

    static std::expected<std::shared_ptr<NotifyIconTray>, std::string> create(app::TrayIconEvents events);
    ~NotifyIconTray() override;
    NotifyIconTray(NotifyIconTray const&) = delete;
    NotifyIconTray& operator=(NotifyIconTray const&) = delete;

    void set_menu(std::vector<app::TrayMenuEntry> entries) override;
    void set_tooltip(std::string text) override;
    void set_image(app::TrayImage image) override;
    void post(std::function<void()> work) override;

    // The window the icon belongs to (with icon_id it names the icon).
    HWND window() const;

    struct State;

private:
    explicit NotifyIconTray(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

}
