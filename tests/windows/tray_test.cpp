// The notification-area icon on its own, in this process: added, told apart by its window and
// id, answering clicks and menu choices, added again when Explorer restarts, removed at the end.
#include "platform/windows/notify_icon_tray.hpp"
#include "test_window.hpp"

#include <gtest/gtest.h>

#include <shellapi.h>

namespace {

using sayo::platform::win32::NotifyIconTray;

bool icon_exists(HWND window)
{
    NOTIFYICONDATAW nid {};
    nid.cbSize = sizeof nid;
    nid.hWnd = window;
    nid.uID = NotifyIconTray::icon_id;
    return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

}

TEST(NotifyIconTray, LivesFromCreationToDestructionAndComesBackAfterExplorer)
{
    std::vector<std::string> chosen;
    int activations = 0;
    HWND window = nullptr;
    {
        auto tray = NotifyIconTray::create({[&](std::string const& id) { chosen.push_back(id); }, [&] { ++activations; }});
        ASSERT_TRUE(tray.has_value()) << tray.error();
        window = (*tray)->window();
        EXPECT_TRUE(icon_exists(window));

        (*tray)->set_menu({{"show_hide", "Скрыть окно"}, {"", ""}, {"quit", "Выход"}});
        (*tray)->set_tooltip("Sayo от Nolvik — запись");
        (*tray)->set_image(sayo::app::TrayImage::Recording);
        sayo::test::pump_messages();
        EXPECT_TRUE(icon_exists(window));

        // A menu choice is the row's index + 1; a separator or a number past the end is nothing.
        SendMessageW(window, WM_COMMAND, 3, 0);
        SendMessageW(window, WM_COMMAND, 2, 0);
        SendMessageW(window, WM_COMMAND, 9, 0);
        SendMessageW(window, WM_COMMAND, 1, 0);
        EXPECT_EQ(chosen, (std::vector<std::string> {"quit", "show_hide"}));
        SendMessageW(window, NotifyIconTray::callback_message, 0, MAKELPARAM(NIN_SELECT, NotifyIconTray::icon_id));
        EXPECT_EQ(activations, 1);

        // Explorer restarting forgets the icon; its broadcast brings it back.
        NOTIFYICONDATAW nid {};
        nid.cbSize = sizeof nid;
        nid.hWnd = window;
        nid.uID = NotifyIconTray::icon_id;
        ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
        EXPECT_FALSE(icon_exists(window));
        SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
        EXPECT_TRUE(icon_exists(window));
    }
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(icon_exists(window));
}
