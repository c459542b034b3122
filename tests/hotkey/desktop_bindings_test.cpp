#include "hotkey/desktop_bindings.hpp"

#include "commands/desktop_session_commands.hpp"
#include "hotkey/hotkey_status.hpp"
#include "support/recording_app.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace sayo::hotkey {
namespace {

using Lines = std::vector<std::string>;

struct BindingCase {
    std::string name;
    char const* desktop;
    char const* shortcut;
    Lines hold;
    Lines toggle;
};

class DesktopBindingCases : public testing::TestWithParam<BindingCase> {};

TEST_P(DesktopBindingCases, NameTheLinesForTheDesktop)
{
    auto const& c = GetParam();
    auto shortcut = parse_hotkey(c.shortcut);
    ASSERT_TRUE(shortcut);
    auto bindings = desktop_bindings(compositor_of(c.desktop), *shortcut);
    EXPECT_EQ(bindings.hold, c.hold);
    EXPECT_EQ(bindings.toggle, c.toggle);
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopBindingCases, testing::Values(
    BindingCase {"Sway", "sway", "Ctrl+/",
        {"bindsym --no-repeat Ctrl+slash exec sayo start", "bindsym --release Ctrl+slash exec sayo stop"},
        {"bindsym --no-repeat Ctrl+slash exec sayo toggle"}},
    BindingCase {"SwayEveryModifier", "sway", "Super+Alt+Shift+Ctrl+PageUp",
        {"bindsym --no-repeat Ctrl+Shift+Mod1+Mod4+Page_Up exec sayo start", "bindsym --release Ctrl+Shift+Mod1+Mod4+Page_Up exec sayo stop"},
        {"bindsym --no-repeat Ctrl+Shift+Mod1+Mod4+Page_Up exec sayo toggle"}},
    BindingCase {"Hyprland", "Hyprland", "Ctrl+Shift+F9",
        {"bind = CTRL SHIFT, F9, exec, sayo start", "bindr = CTRL SHIFT, F9, exec, sayo stop"},
        {"bind = CTRL SHIFT, F9, exec, sayo toggle"}},
    BindingCase {"GnomeInAList", "ubuntu:GNOME", "Ctrl+/", {"sayo toggle"}, {"sayo toggle"}},
    BindingCase {"Kde", "KDE", "Ctrl+/", {"sayo toggle"}, {"sayo toggle"}},
    BindingCase {"SwayIsNotASubstring", "swayfx-like", "Ctrl+/", {"sayo toggle"}, {"sayo toggle"}},
    BindingCase {"NoDesktop", "", "Ctrl+/", {"sayo toggle"}, {"sayo toggle"}}),
    [](auto const& info) { return info.param.name; });

TEST(GetDesktopCommand, SaysWhatToBindForTheConfiguredShortcutAndWhyNoShortcutWorks)
{
    setenv("XDG_CURRENT_DESKTOP", "sway", 1);
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    test::RecordingApp app;
    auto board = std::make_shared<HotkeyStatusBoard>();
    board->set({"Ctrl+F9", HotkeyBackend::None, false, "no global shortcut service"});
    app.mutable_state().hotkey_status = board;

    auto result = commands::get_desktop_command(app, commands::Json::object());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (commands::Json {
        {"session", "wayland"},
        {"desktop", "sway"},
        {"compositor", "sway"},
        {"hotkey", {{"backend", "none"}, {"active", false}, {"error", "no global shortcut service"}}},
        {"bindings", {{"hold", {"bindsym --no-repeat Ctrl+F9 exec sayo start", "bindsym --release Ctrl+F9 exec sayo stop"}},
                         {"toggle", {"bindsym --no-repeat Ctrl+F9 exec sayo toggle"}}}},
    }));
}

}
}
