// The platform-free half of the desktop application against a fake shell: the bridge's
// messages, the geometry record, close-to-tray, start at login and the desktop-only commands.
#include "app/bridge.hpp"
#include "app/desktop_setup.hpp"
#include "app/url_policy.hpp"
#include "app/window_state.hpp"
#include "commands/desktop_commands.hpp"
#include "core/runtime.hpp"
#include "fake_shell.hpp"
#include "storage/config_manager.hpp"
#include "support/recording_app.hpp"
#include "support/run_coroutine.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace sayo;
using Json = nlohmann::ordered_json;

namespace {

// The application owns its tray, so the counts live in the fixture and the tray only refers to
// them; a test can read them without reaching into the application.
class CountingTray final : public app::TrayHost {
public:
    explicit CountingTray(int& refreshes, std::string& tooltip) : m_refreshes(refreshes), m_tooltip(tooltip) {}
    void refresh() override { ++m_refreshes; }
    void set_tooltip(std::string const& text) override { m_tooltip = text; }

private:
    int& m_refreshes;
    std::string& m_tooltip;
};

// Builds a desktop application with a fake shell and login item but real stores and configuration
// in a temporary directory, so tests can check both what the shell was asked to do and what
// reached the disk. Each test gets a fresh fixture; the cases of a table inside one test share it.
class DesktopAppTest : public ::testing::Test {
protected:
    DesktopAppTest()
    {
        auto login = std::make_unique<test::FakeLoginItem>();
        // The pointer is taken before ownership moves into the application. It stays usable for as
        // long as m_app lives.
        m_login = login.get();
        m_app = std::make_unique<app::DesktopApp>(m_shell, std::move(login));
        auto& s = m_app->mutable_state();
        s.runtime = std::make_shared<Runtime>(2, 2);
        s.stores = std::make_shared<storage::StoreService>(m_dir.path());
        // The configuration opens its store through the same StoreService that the bridge's store
        // messages use. The lambda holds its own shared pointer to the service.
        s.config = std::make_shared<storage::ConfigManager>([stores = s.stores] { return stores->open(storage::settings_file_name); });
        s.close_to_tray = std::make_shared<storage::CloseToTrayCache>(true);
        s.hotkey_mode = std::make_shared<storage::HotkeyModeCache>("hold");
        m_app->set_tray(std::make_unique<CountingTray>(m_tray_refreshes, m_tooltip));
    }
    // The runtime is shut down while the application, the shell and the directory still exist,
    // since members are destroyed only after this body has run.
    ~DesktopAppTest() override { m_app->mutable_state().runtime->shutdown(); }

    // Sends one message through the bridge and waits for its reply.
    Json send(Json message, app::WindowLabel from = app::WindowLabel::Main)
    {
        // Every message gets a new Bridge, so anything that lasts from one send to the next is
        // held elsewhere. The reply may arrive later through work posted to the shell, which is
        // why posted work is run until it is there. Without a reply the expectation fails and the
        // text "no reply" comes back, so a comparison by the caller fails too instead of reading
        // an empty optional.
        std::optional<Json> reply;
        app::Bridge bridge(*m_app);
        bridge.handle(from, message, [&](Json r) { reply = std::move(r); });
        EXPECT_TRUE(m_shell.run_posted_until([&] { return reply.has_value(); })) << message.dump();
        return reply.value_or(Json("no reply"));
    }

    // Reads the file from disk on each call, so a test sees what was really written and not what
    // the store holds in memory. A file that does not exist gives null; one that is not valid JSON
    // gives a discarded value instead of an exception.
    Json settings_file() const
    {
        std::ifstream in(m_dir / "settings.json");
        return in ? Json::parse(in, nullptr, false) : Json(nullptr);
    }

    test::TempDir m_dir;
    test::FakeShell m_shell;
    test::FakeLoginItem* m_login {nullptr};
    std::unique_ptr<app::DesktopApp> m_app;
    int m_tray_refreshes {0};
    std::string m_tooltip;
};

// Wraps a command in the message form the bridge expects, so that the tables below hold only names
// and arguments.
Json invoke(std::string cmd, Json args = Json::object())
{
    return Json {{"kind", "invoke"}, {"cmd", std::move(cmd)}, {"args", std::move(args)}};
}

}

TEST(WindowStateRecord, OnlyFourIntegersInRangeDecodeAndTheAcceptanceRuleHoldsAtItsEdges)
{
    // Decoding and acceptance are separate steps. A position of -1000 decodes but is not
    // acceptable, while -999 is; the smallest acceptable size is 720 by 480. A negative width does
    // not even decode. 2147483648 is one more than a signed 32-bit integer holds, and 4294967296
    // is 2 to the power 32, which would become 0 if it were cut to 32 bits.
    struct Case {
        char const* json;
        bool decodes;
        bool acceptable;
    } const cases[] = {
        {R"({"x":10,"y":20,"width":900,"height":700})", true, true},
        {R"({"x":-999,"y":-999,"width":720,"height":480})", true, true},
        {R"({"x":-1000,"y":0,"width":900,"height":700})", true, false},
        {R"({"x":0,"y":-1000,"width":900,"height":700})", true, false},
        {R"({"x":0,"y":0,"width":719,"height":700})", true, false},
        {R"({"x":0,"y":0,"width":900,"height":479})", true, false},
        {R"({"x":0,"y":0,"width":-900,"height":700})", false, false},
        {R"({"x":0.5,"y":0,"width":900,"height":700})", false, false},
        {R"({"x":0,"y":0,"width":900})", false, false},
        {R"({"x":"0","y":0,"width":900,"height":700})", false, false},
        {R"({"x":2147483648,"y":0,"width":900,"height":700})", false, false},
        {R"({"x":0,"y":0,"width":4294967296,"height":700})", false, false},
        {R"([0,0,900,700])", false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.json);
        auto state = app::window_state_from_json(Json::parse(c.json));
        // Asserted rather than expected, so the test stops at the first record that decodes
        // differently. Acceptance and the way back to JSON are checked only for records that did
        // decode.
        ASSERT_EQ(state.has_value(), c.decodes);
        if (state) {
            EXPECT_EQ(app::is_acceptable(*state), c.acceptable);
            EXPECT_EQ(app::to_json(*state), Json::parse(c.json));
        }
    }
}

TEST(UrlPolicy, OnlyTheAppsPagesLoadAndOnlyWebLinksLeaveForTheBrowser)
{
    using V = app::NavigationVerdict;
    struct Case {
        char const* url;
        bool automation;
        V verdict;
    } const cases[] = {
        {"sayo://app/index.html", false, V::Allow},
        {"sayo://app/index.html#capsule", false, V::Allow},
        {"sayo://other/index.html", false, V::Refuse},
        {"sayo://app:80/index.html", false, V::Refuse},
        {"https://example.org/x", false, V::OpenInBrowser},
        {"HTTP://example.org", false, V::OpenInBrowser},
        {"http://127.0.0.1:8000/page.html", false, V::OpenInBrowser},
        {"http://127.0.0.1:8000/page.html", true, V::Allow},
        {"https://example.org/x", true, V::OpenInBrowser},
        {"file:///etc/passwd", false, V::Refuse},
        {"javascript:alert(1)", false, V::Refuse},
        {"data:text/html,hi", true, V::Refuse},
        {"about:blank", false, V::Refuse},
        {"https://example.org/docs#part", false, V::OpenInBrowser},
        {"https://exa\nmple.org", false, V::Refuse},
        {"https:///nohost", false, V::Refuse},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(app::navigation_verdict(c.url, c.automation), c.verdict);
    }
}

TEST(UrlPolicy, ContentSecurityPolicyAllowsOnlyTheAppsOwnOrigin)
{
    // Compares the whole text, so a changed, added or reordered directive fails here. Besides the
    // own origin it admits inline styles and data: images, but no inline scripts.
    EXPECT_EQ(app::content_security_policy(),
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; "
        "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'self'");
}

TEST_F(DesktopAppTest, BridgeAnswersCommandsSyncAndAsyncAndRejectsWhatItCannotRun)
{
    // Each message must get exactly one of two reply forms, `ok` with the result (null when there
    // is none) or `err` with a text. The error texts are compared in full, so a change of wording
    // in the bridge or the commands has to be made here as well.
    struct Case {
        char const* what;
        Json message;
        Json reply;
    } const cases[] = {
        {"sync command", invoke("check_accessibility_permission"), Json {{"ok", true}}},
        {"async command", invoke("set_capsule_auto_hide", {{"enabled", false}}), Json {{"ok", nullptr}}},
        {"unknown command", invoke("get_configx"), Json {{"err", "unknown command `get_configx`"}}},
        {"bad argument", invoke("set_auto_start", {{"enabled", "yes"}}), Json {{"err", "invalid args `enabled` for command `set_auto_start`: invalid type: string, expected a boolean"}}},
        {"arguments not an object", invoke("get_config", Json::array()), Json {{"err", "the arguments of command `get_config` must be an object"}}},
        {"missing kind", Json {{"cmd", "get_config"}}, Json {{"err", "a bridge message is an object with a text field `kind`"}}},
        {"unknown kind", Json {{"kind", "eval"}}, Json {{"err", "unknown bridge message kind `eval`"}}},
        {"emit to unknown window", Json {{"kind", "emit_to"}, {"window", "tray"}, {"event", "navigate"}, {"payload", "#/"}}, Json {{"err", "unknown window `tray`"}}},
        {"emit with a bad name", Json {{"kind", "emit_to"}, {"window", "main"}, {"event", "Navigate now"}}, Json {{"err", "invalid event name `Navigate now`"}}},
        {"open a file URL", Json {{"kind", "open_url"}, {"url", "file:///etc/passwd"}}, Json {{"err", "only http and https URLs can be opened"}}},
        {"open a web URL", Json {{"kind", "open_url"}, {"url", "https://example.org/a?b=c"}}, Json {{"ok", nullptr}}},
        {"main window op", Json {{"kind", "main_window"}, {"op", "maximize"}}, Json {{"err", "unknown main window operation `maximize`"}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(send(c.message), c.reply);
    }
    // Checked after the whole table: of the two open_url messages only the https one reached the
    // shell, and the asynchronous command did change the configuration and not merely answer.
    EXPECT_EQ(m_shell.opened_urls, std::vector<std::string> {"https://example.org/a?b=c"});
    EXPECT_FALSE(m_app->state().config->get().capsule_auto_hide);
}

TEST_F(DesktopAppTest, StoreMessagesShareTheSettingsFileWithTheConfigurationAndCannotReplaceIt)
{
    // A key that was never written is answered with null, not with an error.
    EXPECT_EQ(send({{"kind", "store_get"}, {"key", "onboarding_completed"}}), Json({{"ok", nullptr}}));
    EXPECT_EQ(send({{"kind", "store_set"}, {"key", "onboarding_completed"}, {"value", true}}), Json({{"ok", nullptr}}));
    EXPECT_EQ(send({{"kind", "store_get"}, {"key", "onboarding_completed"}}), Json({{"ok", true}}));
    // A configuration save afterwards keeps the page's key: one store object, one writer.
    ASSERT_TRUE(commands::set_capsule_auto_hide(*m_app, false));
    auto file = settings_file();
    EXPECT_EQ(file["onboarding_completed"], true);
    EXPECT_EQ(file["app_config"]["capsule_auto_hide"], false);

    // The earlier save left capsule_auto_hide at false. Had the empty object been accepted, that
    // key would be gone and the comparison below would read null.
    auto refused = send({{"kind", "store_set"}, {"key", "app_config"}, {"value", Json::object()}});
    EXPECT_TRUE(refused.contains("err")) << refused.dump();
    EXPECT_EQ(settings_file()["app_config"]["capsule_auto_hide"], false);
}

TEST_F(DesktopAppTest, WindowMessagesGoToTheCallingWindowAndEventsToTheNamedOne)
{
    // Sent from the capsule, so that a bridge which ignored the sender and fell back to the main
    // window would be caught.
    EXPECT_EQ(send({{"kind", "window"}, {"op", "setSize"}, {"args", {{"width", 224}, {"height", 60}}}}, app::WindowLabel::Capsule), Json({{"ok", nullptr}}));
    ASSERT_EQ(m_shell.window_ops.size(), 1u);
    EXPECT_EQ(m_shell.window_ops[0].window, app::WindowLabel::Capsule);
    EXPECT_EQ(m_shell.window_ops[0].op, "setSize");
    EXPECT_EQ(m_shell.window_ops[0].args, Json({{"width", 224}, {"height", 60}}));

    // Here sender and target differ: the capsule sends, and the event must arrive at the main
    // window named in the message.
    EXPECT_EQ(send({{"kind", "emit_to"}, {"window", "main"}, {"event", "navigate"}, {"payload", "#/history"}}, app::WindowLabel::Capsule), Json({{"ok", nullptr}}));
    ASSERT_EQ(m_shell.emitted.size(), 1u);
    EXPECT_EQ(m_shell.emitted[0].window, app::WindowLabel::Main);
    EXPECT_EQ(m_shell.emitted[0].event, "navigate");

    // main_window messages act on the main window even when the capsule sends them, unlike
    // `window` messages, which act on the sender.
    EXPECT_EQ(send({{"kind", "main_window"}, {"op", "show"}}, app::WindowLabel::Capsule), Json({{"ok", nullptr}}));
    EXPECT_EQ(send({{"kind", "main_window"}, {"op", "setFocus"}}, app::WindowLabel::Capsule), Json({{"ok", nullptr}}));
    EXPECT_EQ(m_shell.shows, 1);
    EXPECT_EQ(m_shell.focuses, 1);
    // A destroyed main window is asked for all the same: the shell makes it again.
    m_shell.main_alive = false;
    EXPECT_EQ(send({{"kind", "main_window"}, {"op", "show"}}, app::WindowLabel::Capsule), Json({{"ok", nullptr}}));
    EXPECT_EQ(m_shell.shows, 2);

    EXPECT_EQ(send({{"kind", "exit"}, {"code", 0}}), Json({{"ok", nullptr}}));
    EXPECT_EQ(m_shell.exit_code, 0);
}

TEST_F(DesktopAppTest, EventsReachBothWindowsAndTrayCallsTheInstalledTray)
{
    // One emit is recorded twice, first for the main window and then for the capsule; the order is
    // part of what is checked.
    m_app->emit("pipeline:state", "recording");
    ASSERT_EQ(m_shell.emitted.size(), 2u);
    EXPECT_EQ(m_shell.emitted[0].window, app::WindowLabel::Main);
    EXPECT_EQ(m_shell.emitted[1].window, app::WindowLabel::Capsule);
    EXPECT_EQ(m_shell.emitted[1].payload, "recording");

    EXPECT_EQ(send(invoke("refresh_tray_labels")), Json({{"ok", nullptr}}));
    m_app->set_tray_tooltip("Sayo от Nolvik");
    // Still 1 after the tooltip was set: changing the tooltip does not count as a refresh.
    EXPECT_EQ(m_tray_refreshes, 1);
    EXPECT_EQ(m_tooltip, "Sayo от Nolvik");
}

// The main page's state is held for the next page: what was handed over last comes back, null
// forgets it, and what cannot be kept is refused without touching what is held.
TEST_F(DesktopAppTest, TheMainPageStateIsHeldForTheNextPageAndBadStatesLeaveItAlone)
{
    // Nothing has been handed over yet, and that reads as null, the same answer as after
    // forgetting.
    EXPECT_EQ(send(invoke("get_main_page_state")), Json({{"ok", nullptr}}));
    Json state {{"route", "settings"}, {"language", "en"}, {"onboarding_step", 0}, {"draft", {{"config", {{"capsule_auto_hide", false}}}}}};
    EXPECT_EQ(send(invoke("set_main_page_state", {{"state", state}})), Json({{"ok", nullptr}}));
    EXPECT_EQ(send(invoke("get_main_page_state"), app::WindowLabel::Main), Json({{"ok", state}}));

    struct Bad {
        char const* what;
        Json args;
        std::string error;
    };
    // The size counts the serialised state, not just the draft text. {"draft":"…"} puts 10
    // characters before the text and 2 after it, so a text of exactly the maximum length comes to
    // the maximum plus 12 bytes and is refused.
    Bad const bad[] {
        {"no state", Json::object(), "set_main_page_state needs `state`, an object (or null to forget the kept one)"},
        {"a list", {{"state", Json::array({1, 2})}}, "set_main_page_state needs `state`, an object (or null to forget the kept one)"},
        {"a text", {{"state", "settings"}}, "set_main_page_state needs `state`, an object (or null to forget the kept one)"},
        {"too large", {{"state", {{"draft", std::string(commands::max_main_page_state_bytes, 'x')}}}},
            fmt::format("the main page's state is {} bytes, more than the {} kept", commands::max_main_page_state_bytes + 12,
                commands::max_main_page_state_bytes)},
    };
    for (auto const& c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(send(invoke("set_main_page_state", c.args)), Json({{"err", c.error}}));
        // Read back after every refusal, so a command that cleared or replaced the held state
        // before checking the new one would fail here.
        EXPECT_EQ(send(invoke("get_main_page_state")), Json({{"ok", state}}));
    }

    EXPECT_EQ(send(invoke("set_main_page_state", {{"state", nullptr}})), Json({{"ok", nullptr}}));
    EXPECT_EQ(send(invoke("get_main_page_state")), Json({{"ok", nullptr}}));
}

TEST_F(DesktopAppTest, CloseToTrayStoresAnAcceptableGeometryHidesAndRelabels)
{
    // `kept` means the window is hidden instead of closed, and `stored` is the record expected on
    // disk. The two are independent: a geometry 719 wide, or none at all, still hides the window
    // but writes nothing, and with close-to-tray off even an acceptable geometry is not written.
    struct Case {
        char const* what;
        bool close_to_tray;
        std::optional<app::WindowState> geometry;
        bool kept;
        std::optional<Json> stored;
    } const cases[] = {
        {"closes without close-to-tray", false, app::WindowState {10, 20, 900, 700}, false, std::nullopt},
        {"719 wide writes nothing", true, app::WindowState {10, 20, 719, 700}, true, std::nullopt},
        {"unreadable geometry writes nothing", true, std::nullopt, true, std::nullopt},
        {"acceptable record", true, app::WindowState {-5, 40, 1000, 600}, true, Json::parse(R"({"x":-5,"y":40,"width":1000,"height":600})")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(m_dir / "settings.json");
        // The store object outlives the removed file, so the record is cleared there as well;
        // otherwise one left by an earlier case could pass for this one's.
        m_app->state().stores->open("settings.json").value()->set("window_state", nullptr);
        m_app->state().close_to_tray->set(c.close_to_tray);
        m_shell.geometry = c.geometry;
        m_shell.main_visible = true;
        // The count grows over the whole table, so each case compares with its own starting value:
        // one refresh when the window is hidden, none when it closes.
        int refreshes = m_tray_refreshes;
        EXPECT_EQ(app::handle_main_close_request(*m_app), c.kept);
        EXPECT_EQ(m_shell.main_visible, !c.kept);
        EXPECT_EQ(m_tray_refreshes, refreshes + (c.kept ? 1 : 0));
        auto file = settings_file();
        if (c.stored) {
            EXPECT_EQ(file["window_state"], *c.stored);
        } else {
            // Both outcomes mean that nothing was stored: there is no file, or the file holds a
            // null record.
            EXPECT_TRUE(file.is_null() || file["window_state"].is_null()) << file.dump();
        }
    }
}

TEST_F(DesktopAppTest, OnlyAnAcceptableStoredGeometryIsRestored)
{
    // The same limits apply when reading as when storing, because the settings file may hold a
    // record that no close request wrote. A value that is not a record at all is passed over like
    // one out of range.
    struct Case {
        Json record;
        bool applied;
    } const cases[] = {
        {Json::parse(R"({"x":100,"y":50,"width":1000,"height":600})"), true},
        {Json::parse(R"({"x":100,"y":50,"width":719,"height":600})"), false},
        {Json::parse(R"({"x":100,"y":50,"width":1000,"height":479})"), false},
        {Json::parse(R"({"x":-1000,"y":50,"width":1000,"height":600})"), false},
        {Json("garbage"), false},
    };
    auto store = m_app->state().stores->open("settings.json").value();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.record.dump());
        // Cleared for each case, since the first one applies a geometry that would otherwise still
        // be there for the refused ones.
        m_shell.applied_geometry.reset();
        store->set("window_state", c.record);
        EXPECT_EQ(app::restore_main_geometry(*m_app), c.applied);
        EXPECT_EQ(m_shell.applied_geometry.has_value(), c.applied);
        if (c.applied) {
            EXPECT_EQ(app::to_json(*m_shell.applied_geometry), c.record);
        }
    }
}

TEST(LoginItemReconciliation, TheEntryFollowsAutoStartAndUnreadableStateIsRewritten)
{
    // `changes` separates "left alone" from "written again with the same result", which `present`
    // alone cannot show. An unreadable entry is written when auto start is wanted, but left as it
    // is when it is not.
    struct Case {
        char const* what;
        bool auto_start;
        bool present;
        bool unreadable;
        bool present_after;
        int changes;
    } const cases[] = {
        {"wanted and missing: created", true, false, false, true, 1},
        {"wanted and present: untouched", true, true, false, true, 0},
        {"wanted and unreadable: written", true, false, true, true, 1},
        {"unwanted and present: removed", false, true, false, false, 1},
        {"unwanted and missing: untouched", false, false, false, false, 0},
        {"unwanted and unreadable: untouched", false, true, true, true, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeLoginItem item;
        item.present = c.present;
        item.unreadable = c.unreadable;
        app::reconcile_login_item(item, c.auto_start);
        EXPECT_EQ(item.present, c.present_after);
        EXPECT_EQ(item.changes, c.changes);
    }
}

TEST_F(DesktopAppTest, SetAutoStartChangesTheEntryFirstAndKeepsTheSettingWhenThatFails)
{
    // The successful call comes first so that entry, configuration and file all say true. The
    // failing call then asks for false, and any of them that changed too early would show.
    EXPECT_EQ(send(invoke("set_auto_start", {{"enabled", true}})), Json({{"ok", nullptr}}));
    EXPECT_TRUE(m_login->present);
    EXPECT_TRUE(m_app->state().config->get().auto_start);
    EXPECT_EQ(settings_file()["app_config"]["auto_start"], true);

    // The login item now fails, and its error text comes back as the reply. Configuration and file
    // must both still say true, which holds only if the entry is changed before the setting is
    // saved.
    m_login->failing = true;
    EXPECT_EQ(send(invoke("set_auto_start", {{"enabled", false}})), Json({{"err", "autostart directory is read-only"}}));
    EXPECT_TRUE(m_app->state().config->get().auto_start);
    EXPECT_EQ(settings_file()["app_config"]["auto_start"], true);
    // No configuration event for this setting.
    for (auto const& e : m_shell.emitted)
        EXPECT_NE(e.event, "config:patch");
}

TEST_F(DesktopAppTest, SetCapsuleAutoHideAnnouncesOnlyAChange)
{
    // The test depends on this default: setting true again must be no change, so neither an event
    // nor a tray refresh may follow.
    ASSERT_TRUE(m_app->state().config->get().capsule_auto_hide);
    EXPECT_EQ(send(invoke("set_capsule_auto_hide", {{"enabled", true}})), Json({{"ok", nullptr}}));
    EXPECT_TRUE(m_shell.emitted.empty());
    EXPECT_EQ(m_tray_refreshes, 0);

    EXPECT_EQ(send(invoke("set_capsule_auto_hide", {{"enabled", false}})), Json({{"ok", nullptr}}));
    ASSERT_EQ(m_shell.emitted.size(), 2u); // both windows
    EXPECT_EQ(m_shell.emitted[0].event, "config:patch");
    // The event carries only the field that changed, not the whole configuration. It goes to both
    // windows, while the tray is refreshed once.
    EXPECT_EQ(m_shell.emitted[0].payload, Json({{"capsule_auto_hide", false}}));
    EXPECT_EQ(m_tray_refreshes, 1);
    EXPECT_EQ(settings_file()["app_config"]["capsule_auto_hide"], false);
}

TEST_F(DesktopAppTest, RestartAppAsksTheShell)
{
    auto reply = send(invoke("restart_app"));
    EXPECT_EQ(m_shell.restarts, 1);
    // The fake shell returns instead of replacing the process: the caller hears of the failure.
    EXPECT_TRUE(reply.contains("err"));
}

TEST(DesktopCommandsWithoutWindows, AnswerThatTheyNeedTheDesktopApplication)
{
    // Built by hand and without the fixture, because this application has no shell, tray or login
    // item; only the runtime, the stores and the configuration are set.
    test::TempDir dir;
    test::RecordingApp app;
    auto& s = app.mutable_state();
    s.runtime = std::make_shared<Runtime>(1, 1);
    s.stores = std::make_shared<storage::StoreService>(dir.path());
    s.config = std::make_shared<storage::ConfigManager>([stores = s.stores] { return stores->open("settings.json"); });
    // The arguments are valid for each command, so the refusal can come only from the lack of a
    // desktop application and not from argument checking.
    for (auto [name, args] : {std::pair {"restart_app", Json::object()}, {"refresh_tray_labels", Json::object()}, {"set_auto_start", Json {{"enabled", true}}},
             {"set_main_page_state", Json {{"state", Json::object()}}}, {"get_main_page_state", Json::object()}}) {
        SCOPED_TRACE(name);
        auto result = test::run_coroutine(s.runtime->executor(), commands::run_command(*commands::find_command(name), app, args));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), std::string(name) + " needs the desktop application, which this process does not run");
    }
    // The refused set_auto_start must not have saved the setting on its way to the error.
    EXPECT_FALSE(s.config->get().auto_start);
    // set_capsule_auto_hide needs only the configuration: it works headless too.
    auto result = test::run_coroutine(s.runtime->executor(), commands::run_command(*commands::find_command("set_capsule_auto_hide"), app, Json {{"enabled", false}}));
    EXPECT_TRUE(result);
    // One event here, against two with the fake shell, which records one for each window.
    EXPECT_EQ(app.events_named("config:patch").size(), 1u);
    s.runtime->shutdown();
}

TEST(CommandTable, RegistersTheDesktopCommandsInTheirPlaces)
{
    std::vector<std::string_view> names;
    for (auto const& c : commands::command_table())
        names.push_back(c.name);
    // A name that is not in the table gives the table's size, one past the last position.
    auto at = [&](std::string_view n) { return std::ranges::find(names, n) - names.begin(); };
    // Guards the comparisons below: a missing restart_app would get the table's size as its
    // position, and that could equal a neighbour's position plus one if the neighbour were last.
    ASSERT_LT(at("restart_app"), names.size());
    EXPECT_EQ(at("restart_app"), at("request_accessibility_permission") + 1);
    EXPECT_EQ(at("get_config"), at("restart_app") + 1);
    EXPECT_EQ(at("refresh_tray_labels"), at("resume_hotkey") + 1);
    EXPECT_EQ(at("set_auto_start"), at("refresh_tray_labels") + 1);
    EXPECT_EQ(at("set_capsule_auto_hide"), at("set_auto_start") + 1);
    // The two commands that only ask the shell or the tray are synchronous; the two that save a
    // setting are not.
    EXPECT_TRUE(commands::find_command("restart_app")->is_sync());
    EXPECT_TRUE(commands::find_command("refresh_tray_labels")->is_sync());
    EXPECT_FALSE(commands::find_command("set_auto_start")->is_sync());
    EXPECT_FALSE(commands::find_command("set_capsule_auto_hide")->is_sync());
}
