// Which typing path a Wayland session gets where the compositor has no virtual keyboard: the
// desktop portal's RemoteDesktop (the real xdg-desktop-portal with a faked backend on a private
// bus), else only the clipboard.
#include "platform/desktop.hpp"
#include "platform/ui_thread.hpp"
#include "portal/portal_session.hpp"

#include <gtest/gtest.h>

using namespace sayo;

namespace {

// The clipboard is not used here; work runs where it is asked.
class InlineUi final : public platform::UiThread {
public:
    std::expected<void, std::string> run(std::function<void()> work) override
    {
        work();
        return {};
    }
};

// A Wayland session whose compositor offers no virtual keyboard (none is reachable here).
void enter_wayland_without_virtual_keyboard()
{
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    setenv("WAYLAND_DISPLAY", "wayland-without-compositor", 1);
    unsetenv("SWAYSOCK");
}

}

TEST(WaylandTypingPath, ThePortalsRemoteDesktopTypesWhereTheCompositorHasNoVirtualKeyboard)
{
    test::PortalSession portal;
    enter_wayland_without_virtual_keyboard();
    EXPECT_EQ(platform::typing_path(), platform::TypingPath::RemoteDesktop);

    InlineUi ui;
    auto desktop = platform::make_desktop(ui);
    EXPECT_EQ(desktop.typing, platform::TypingPath::RemoteDesktop);
    // The portal session opens when the recording stops, while the speech is transcribed.
    ASSERT_TRUE(desktop.prepare_input);
    desktop.prepare_input();
    auto injector = desktop.input();
    ASSERT_TRUE(injector.has_value()) << injector.error();
    auto typed = (*injector)->text("hi");
    EXPECT_TRUE(typed.has_value()) << typed.error();
}

TEST(WaylandTypingPath, WithoutAnyTypingPathKeyboardOutputHasOnlyTheClipboard)
{
    test::PortalSession portal({.interfaces = {"org.freedesktop.impl.portal.GlobalShortcuts"}});
    enter_wayland_without_virtual_keyboard();
    EXPECT_EQ(platform::typing_path(), platform::TypingPath::Clipboard);

    InlineUi ui;
    auto desktop = platform::make_desktop(ui);
    EXPECT_EQ(desktop.typing, platform::TypingPath::Clipboard);
    EXPECT_FALSE(desktop.prepare_input);
    auto injector = desktop.input();
    ASSERT_FALSE(injector.has_value());
    EXPECT_NE(injector.error().find("no way to type"), std::string::npos) << injector.error();
    // Nothing is guessed about the focused program either.
    EXPECT_EQ(desktop.foreground->foreground_window(), platform::ForegroundWindow {});
}
