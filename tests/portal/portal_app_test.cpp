// The real application in a session that says it is Wayland, its global shortcut delivered by
// the desktop's GlobalShortcuts portal (the real xdg-desktop-portal, the desktop's side faked
// with dbusmock) on the session bus of the app's display. The windows still open on a private X
// display; no key goes to X at all: the shortcut's presses come only from the portal's signals.
#include "app/desktop_dictation.hpp"
#include "portal/portal_session.hpp"

#include <gtest/gtest.h>

using namespace sayo;
using namespace std::chrono_literals;
using test::DesktopDictation;
using test::state_line;

namespace {

struct PortalDesktop {
    DesktopDictation f;
    std::optional<test::PortalSession> portal;

    void start(nlohmann::ordered_json config = nlohmann::ordered_json::object())
    {
        portal.emplace(test::PortalSessionOptions {.bus_address = f.display.environment().at("DBUS_SESSION_BUS_ADDRESS")});
        f.app_env["XDG_SESSION_TYPE"] = "wayland";
        f.app_env["XDG_CURRENT_DESKTOP"] = "sayotest";
        f.start(std::move(config));
    }
    void press() { portal->mock("Press", g_variant_new("(s)", "dictation")); }
    void release() { portal->mock("Release", g_variant_new("(s)", "dictation")); }
};

}

TEST(PortalHotkeyInTheApp, ActivatedStartsADictationAndDeactivatedStopsIt)
{
    PortalDesktop d;
    d.start();
    d.f.answer_speech("from the portal");
    EXPECT_EQ(d.f.times_in_log("Registered shortcut 'Ctrl+/'"), 1u) << d.f.app->log();

    d.press();
    ASSERT_TRUE(d.f.wait_for_state("recording")) << d.f.app->log();
    d.f.speak();
    d.release();
    ASSERT_TRUE(d.f.wait_for_state("transcribing")) << d.f.app->log();
    ASSERT_TRUE(d.f.wait_for_state("idle")) << d.f.app->log();
    EXPECT_EQ(d.f.uploads(), 1u);
    EXPECT_EQ(d.f.times_in_log(state_line("recording")), 1u) << d.f.app->log();
}

TEST(PortalHotkeyInTheApp, ToggleModeStartsOnOneActivationAndStopsOnTheNext)
{
    PortalDesktop d;
    d.start({{"hotkey_mode", "toggle"}});
    d.f.answer_speech("toggled through the portal");

    d.press();
    d.release();
    ASSERT_TRUE(d.f.wait_for_state("recording")) << d.f.app->log();
    d.f.speak();
    EXPECT_EQ(d.f.times_in_log(state_line("transcribing")), 0u) << d.f.app->log();
    d.press();
    d.release();
    ASSERT_TRUE(d.f.wait_for_state("transcribing")) << d.f.app->log();
    ASSERT_TRUE(d.f.wait_for_state("idle")) << d.f.app->log();
    EXPECT_EQ(d.f.uploads(), 1u);
}

// Without a virtual keyboard (as on GNOME and KDE) the text goes through the RemoteDesktop
// portal: its keysyms reach the desktop's side, after one consent.
TEST(PortalHotkeyInTheApp, TheTextIsTypedThroughTheRemoteDesktopPortal)
{
    PortalDesktop d;
    d.start();
    d.f.answer_speech("Typed via portal");

    d.press();
    ASSERT_TRUE(d.f.wait_for_state("recording")) << d.f.app->log();
    d.f.speak();
    d.release();
    ASSERT_TRUE(d.f.wait_for_state("idle")) << d.f.app->log();

    // The characters pressed, in order (the desktop, not we, picks Shift for the capitals).
    auto pressed = [&] {
        auto reply = d.portal->mock("Keysyms", nullptr, "(a(iu))");
        std::string text;
        GVariant* list = g_variant_get_child_value(reply.get(), 0);
        GVariantIter iter;
        g_variant_iter_init(&iter, list);
        std::int32_t sym = 0;
        std::uint32_t state = 0;
        while (g_variant_iter_next(&iter, "(iu)", &sym, &state))
            if (state == 1 && sym >= 0x20 && sym < 0x7f)
                text += static_cast<char>(sym);
        g_variant_unref(list);
        return text;
    };
    EXPECT_NE(pressed().find("Typed via portal"), std::string::npos) << pressed() << "\n" << d.f.app->log();
    auto starts = d.portal->mock("Starts", nullptr, "(u)");
    std::uint32_t n = 0;
    g_variant_get(starts.get(), "(u)", &n);
    EXPECT_EQ(n, 1u);
}
