/*
 * Checks how the application's shortcut is bound through the GlobalShortcuts portal and how the
 * portal's signals come back as key events. A PortalSession must exist before
 * PortalHotkeyService::create, since it sets up the bus the service connects to. The mock's Press
 * and Release then travel as signals through the real portal to the handler given to create, which
 * is either an Events recorder or the application's HotkeyHandler. Signals arrive after the mock
 * call has returned, so the tests wait for their effect before they compare.
 */
#include "platform/linux/portal_shortcuts.hpp"

#include "core/runtime.hpp"
#include "hotkey/hotkey_handler.hpp"
#include "hotkey/recording_control.hpp"
#include "portal/portal_session.hpp"
#include "storage/config_manager.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>
#include <mutex>

namespace sayo::platform::portal {
namespace {

using hotkey::KeyEvent;
using hotkey::Shortcut;
using namespace std::chrono_literals;

// A shortcut as the settings spell it and the trigger the portal should be given for it.
struct TriggerCase {
    char const* shortcut;
    char const* trigger;
};

class PreferredTriggers : public testing::TestWithParam<TriggerCase> {};

TEST_P(PreferredTriggers, SpellTheShortcutForThePortal)
{
    auto shortcut = hotkey::parse_hotkey(GetParam().shortcut);
    ASSERT_TRUE(shortcut);
    EXPECT_EQ(preferred_trigger(*shortcut), GetParam().trigger);
}

// Modifiers come out in a fixed order whatever order they were typed in: Shift+Ctrl gives
// CTRL+SHIFT and Super+Alt gives ALT+LOGO. Letters become lower case and punctuation takes its
// keysym name, while digits and function keys stay as they are.
INSTANTIATE_TEST_SUITE_P(Shortcuts, PreferredTriggers, testing::Values(
    TriggerCase {"Ctrl+/", "CTRL+slash"},
    TriggerCase {"Shift+Ctrl+F9", "CTRL+SHIFT+F9"},
    TriggerCase {"Super+Alt+A", "ALT+LOGO+a"},
    TriggerCase {"Ctrl+PageDown", "CTRL+Page_Down"},
    TriggerCase {"Alt+'", "ALT+apostrophe"},
    TriggerCase {"Ctrl+`", "CTRL+grave"},
    TriggerCase {"Ctrl+Space", "CTRL+space"},
    TriggerCase {"Ctrl+7", "CTRL+7"}));

// Events as the service's handler received them.
class Events {
public:
    // Keeps the shortcut as text, so an event can be compared with a plain string such as
    // "Ctrl+F9". The lock lets events arrive while a test polls get().
    void add(Shortcut const& s, KeyEvent e)
    {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(hotkey::describe(s), e);
    }
    std::vector<std::pair<std::string, KeyEvent>> get() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, KeyEvent>> m_events;
};

// The value is borrowed from the variant, and the returned string copies it while the variant is
// still alive. A missing key and a value that is not a string both give an empty text.
std::string option_text(GVariant* options, char const* key)
{
    char const* value = nullptr;
    return g_variant_lookup(options, key, "&s", &value) ? value : "";
}

// The preferred_trigger of every shortcut in an a(sa{sv}) list, as "id=trigger".
std::vector<std::string> triggers(GVariant* list)
{
    std::vector<std::string> found;
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    char const* id = nullptr;
    GVariant* info = nullptr;
    // The id is borrowed from the list, but each info comes with its own reference and has to be
    // released in every round.
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &info)) {
        found.push_back(std::string(id) + "=" + option_text(info, "preferred_trigger"));
        g_variant_unref(info);
    }
    return found;
}

TEST(PortalShortcuts, GivesTheShortcutToCreateSessionAndBindUnderAStableToken)
{
    test::PortalSession portal;
    auto events = std::make_shared<Events>();
    auto service = PortalHotkeyService::create([events](Shortcut const& s, KeyEvent e) { events->add(s, e); });
    ASSERT_TRUE(service) << service.error();
    ASSERT_TRUE((*service)->register_shortcut(hotkey::default_shortcut()));

    auto created = portal.mock("CreatedOptions", nullptr, "(aa{sv})");
    GVariant* all = g_variant_get_child_value(created.get(), 0);
    // Exactly one session was created; an assertion stops here before child 0 is read from an
    // empty array.
    ASSERT_EQ(g_variant_n_children(all), 1u);
    GVariant* options = g_variant_get_child_value(all, 0);
    // The backend sees the session path the portal made of our token.
    GVariant* shortcuts = g_variant_lookup_value(options, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    ASSERT_NE(shortcuts, nullptr) << "CreateSession had no shortcuts option";
    EXPECT_EQ(triggers(shortcuts), std::vector<std::string> {"dictation=CTRL+slash"});
    g_variant_unref(shortcuts);
    g_variant_unref(options);
    g_variant_unref(all);

    auto bound = portal.mock("Bound", nullptr, "(a(sa(sa{sv})))");
    GVariant* binds = g_variant_get_child_value(bound.get(), 0);
    ASSERT_EQ(g_variant_n_children(binds), 1u);
    char const* session = nullptr;
    GVariant* list = nullptr;
    // The session path is borrowed from binds, so it must be read before binds is released. The
    // list is a reference of its own.
    g_variant_get_child(binds, 0, "(&s@a(sa{sv}))", &session, &list);
    // A fixed token gives the session path the same last element on every run, where a random one
    // would change it.
    EXPECT_TRUE(std::string(session).ends_with("/sayo_dictation")) << session;
    EXPECT_EQ(triggers(list), std::vector<std::string> {"dictation=CTRL+slash"});
    g_variant_unref(list);
    g_variant_unref(binds);
}

// The portal's Activated and Deactivated drive a dictation through the application's handler:
// hold mode starts on the press and stops on the release; toggle mode starts and stops on presses.
TEST(PortalShortcuts, ActivatedAndDeactivatedStartAndStopADictation)
{
    test::PortalSession portal;
    Runtime runtime(1, 1);
    // The handler shares this cache, so setting the mode further down changes how the same
    // registered shortcut behaves, without binding it again.
    auto mode = std::make_shared<storage::HotkeyModeCache>("hold");
    auto control = std::make_shared<test::RecordingControl>();
    auto service = PortalHotkeyService::create(hotkey::HotkeyHandler(mode, control, runtime.executor()));
    ASSERT_TRUE(service) << service.error();
    ASSERT_TRUE((*service)->register_shortcut(hotkey::default_shortcut()));

    auto id = [] { return g_variant_new("(s)", "dictation"); };
    portal.mock("Press", id());
    EXPECT_EQ(control->wait_for(1), std::vector<std::string> {"start"});
    // The start call is seen before the state has moved on, so the test waits for Recording before
    // it sends more signals.
    EXPECT_TRUE(test::eventually([&] { return control->state() == pipeline::PipelineState::Recording; }, 10s));
    // A desktop that repeats Activated while the key is held starts nothing more.
    portal.mock("Press", id());
    portal.mock("Release", id());
    // Three signals have led to two calls: the repeated press between them added no second start.
    EXPECT_EQ(control->wait_for(2), (std::vector<std::string> {"start", "stop"}));
    EXPECT_TRUE(test::eventually([&] { return control->state() == pipeline::PipelineState::Idle; }, 10s));

    mode->set("toggle");
    portal.mock("Press", id());
    portal.mock("Release", id());
    // In toggle mode the release stops nothing, so the third call is the start and the recording
    // goes on until the next press.
    control->wait_for(3);
    EXPECT_TRUE(test::eventually([&] { return control->state() == pipeline::PipelineState::Recording; }, 10s));
    portal.mock("Press", id());
    portal.mock("Release", id());
    EXPECT_EQ(control->wait_for(4), (std::vector<std::string> {"start", "stop", "start", "stop"}));
    EXPECT_TRUE(test::eventually([&] { return control->state() == pipeline::PipelineState::Idle; }, 10s));
    // An id the application did not bind is not its shortcut.
    portal.mock("Press", g_variant_new("(s)", "other"));
    // The foreign id should lead to no call, so a press with the bound id follows to give wait_for
    // a fifth call to end on.
    portal.mock("Press", id());
    EXPECT_EQ(control->wait_for(5), (std::vector<std::string> {"start", "stop", "start", "stop", "start"}));
}

TEST(PortalShortcuts, UnregisteredShortcutHearsNothingUntilRegisteredAgain)
{
    test::PortalSession portal;
    auto events = std::make_shared<Events>();
    auto service = PortalHotkeyService::create([events](Shortcut const& s, KeyEvent e) { events->add(s, e); });
    ASSERT_TRUE(service) << service.error();
    ASSERT_TRUE((*service)->register_shortcut(hotkey::default_shortcut()));
    ASSERT_TRUE((*service)->unregister_all());
    auto id = [] { return g_variant_new("(s)", "dictation"); };
    portal.mock("Press", id());
    portal.mock("Release", id());

    // The new shortcut goes out under the same id, "dictation", so the id alone does not tell the
    // two apart; the event has to name Ctrl+F9.
    auto f9 = hotkey::parse_hotkey("Ctrl+F9");
    ASSERT_TRUE((*service)->register_shortcut(*f9));
    portal.mock("Press", id());
    portal.mock("Release", id());
    ASSERT_TRUE(test::eventually([&] { return events->get().size() >= 2; }, 10s));
    // Time for stray events to arrive. Had the first press and release been heard too, the list
    // would hold four events instead of two.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(events->get(), (std::vector<std::pair<std::string, KeyEvent>> {{"Ctrl+F9", KeyEvent::Pressed}, {"Ctrl+F9", KeyEvent::Released}}));
}

TEST(PortalShortcuts, DesktopWithoutGlobalShortcutsIsSaidSo)
{
    test::PortalSession portal({.interfaces = {"org.freedesktop.impl.portal.RemoteDesktop"}});
    // The portal itself is running here, so the answer has to come from the interfaces it offers
    // and not from whether it can be reached.
    EXPECT_FALSE(global_shortcuts_available());
    auto service = PortalHotkeyService::create([](Shortcut const&, KeyEvent) {});
    ASSERT_FALSE(service);
    EXPECT_NE(service.error().find("no global shortcut service"), std::string::npos) << service.error();
}

TEST(PortalShortcuts, DesktopWithGlobalShortcutsIsFound)
{
    // The default options offer both interfaces, the counterpart of the test above.
    test::PortalSession portal;
    EXPECT_TRUE(global_shortcuts_available());
}

}
}
