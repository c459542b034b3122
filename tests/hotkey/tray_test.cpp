/*
 * Checks the tray's logic with no desktop: a Tray is created around a recording icon, window
 * callbacks that act on plain flags, a recording dictation control and a real config manager over
 * a temporary directory. Tests drive it through menu_selected, activated, refresh and set_tooltip,
 * then read back labels, image, tooltip, events and calls. A refresh only queues its relabelling
 * on the icon, so run_posted has to follow before the result can be read; the fixture's select and
 * refresh do both. Work that may end on another thread is awaited by polling.
 */
#include "app/tray.hpp"

#include "core/runtime.hpp"
#include "hotkey/hotkey_status.hpp"
#include "hotkey/recording_control.hpp"
#include "storage/config_manager.hpp"
#include "storage/settings_store.hpp"
#include "support/log_capture.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

#include <deque>
#include <gtest/gtest.h>
#include <thread>

using namespace sayo;
using namespace sayo::app;
using namespace std::chrono_literals;
using pipeline::PipelineState;

namespace {

// A tray icon that keeps what it was given; posted work waits until the test runs it, as it
// would wait for the UI thread's next turn.
class RecordingIcon final : public TrayIcon {
public:
    // Counts the calls as well as keeping the latest menu, so a test can tell a menu that was
    // rebuilt unchanged from one that was not touched.
    void set_menu(std::vector<TrayMenuEntry> entries) override
    {
        std::lock_guard lock(m_mutex);
        m_menu = std::move(entries);
        ++m_menus;
    }
    void set_tooltip(std::string text) override
    {
        std::lock_guard lock(m_mutex);
        m_tooltip = std::move(text);
    }
    void set_image(TrayImage image) override
    {
        std::lock_guard lock(m_mutex);
        m_image = image;
    }
    void post(std::function<void()> work) override
    {
        std::lock_guard lock(m_mutex);
        m_posted.push_back(std::move(work));
    }

    // Runs the queued work, as the UI thread would.
    void run_posted()
    {
        // Goes on until the queue is empty, so work posted by a running item is run in the same
        // call.
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(m_mutex);
                if (m_posted.empty())
                    return;
                // The item is taken out under the lock but run after it is released: posted work
                // calls back into set_menu and set_image, which lock the same non-recursive mutex
                // and would deadlock.
                work = std::move(m_posted.front());
                m_posted.pop_front();
            }
            work();
        }
    }

    std::string label(std::string const& id) const
    {
        std::lock_guard lock(m_mutex);
        for (auto const& e : m_menu)
            if (e.id == id)
                return e.label;
        // A missing entry gives a text no real label has, so a failed comparison names the absent
        // id: "(no record)" for "record".
        return "(no " + id + ")";
    }
    std::size_t rows() const { std::lock_guard lock(m_mutex); return m_menu.size(); }
    int menus() const { std::lock_guard lock(m_mutex); return m_menus; }
    std::string tooltip() const { std::lock_guard lock(m_mutex); return m_tooltip; }
    TrayImage image() const { std::lock_guard lock(m_mutex); return m_image; }

private:
    // Guards all the fields below, since the tray may reach the icon from a thread other than the
    // test's.
    mutable std::mutex m_mutex;
    std::vector<TrayMenuEntry> m_menu;
    int m_menus {0};
    std::string m_tooltip;
    TrayImage m_image {TrayImage::Idle};
    std::deque<std::function<void()>> m_posted;
};

// The main window as a flag; gone when `exists` is false.
struct FakeWindow {
    // When false, the visibility callback returns nullopt instead of a bool, which is how the tray
    // learns that there is no window to act on.
    bool exists {true};
    bool visible {true};
    // Counts show calls rather than changes of `visible`, so showing a window that is already
    // visible would count too.
    int shown {0};
    int quits {0};
};

// Polls for about two seconds, 200 rounds of 10 ms, then checks once more. On success the
// predicate runs twice, in the loop condition and in the return, so it must bear being repeated.
template<typename F>
bool eventually(F done)
{
    for (int i = 0; i < 200 && !done(); ++i)
        std::this_thread::sleep_for(10ms);
    return done();
}

class TrayTest : public ::testing::Test {
protected:
    // The config must be in the app's state before make_tray, because the tray reads the saved
    // language and the auto-hide setting for its first menu.
    void SetUp() override
    {
        auto& s = m_app.mutable_state();
        s.runtime = std::make_shared<Runtime>(2, 2);
        s.stores = std::make_shared<storage::StoreService>(m_dir.path());
        // The lambda holds its own reference to the store service, so it does not depend on the
        // state's `stores` staying set.
        s.config = std::make_shared<storage::ConfigManager>([stores = s.stores] { return stores->open("settings.json"); });
        make_tray();
    }

    // Builds a tray on the current m_control and the same m_icon. Called again within a test, it
    // replaces m_tray, which is how a test changes to another control.
    void make_tray()
    {
        TrayWindows windows {
            [this]() -> std::optional<bool> { return m_window.exists ? std::optional(m_window.visible) : std::nullopt; },
            [this] { m_window.visible = true; ++m_window.shown; },
            [this] { m_window.visible = false; },
            [this] { ++m_window.quits; },
            [this](bool enabled) -> std::expected<void, std::string> {
                // The failure is returned before the config is touched, so a failed toggle leaves
                // the saved setting as it was and asks for no refresh.
                if (m_auto_hide_failure)
                    return std::unexpected(*m_auto_hide_failure);
                auto config = m_app.state().config->get();
                config.capsule_auto_hide = enabled;
                auto r = m_app.state().config->update(config);
                // Saving alone does not relabel the entry. This refresh queues the new label on
                // the icon, and it shows once the test calls run_posted.
                m_tray->refresh();
                return r;
            },
        };
        // The factory ignores the events it is given, so the icon never calls the tray; tests
        // stand in for clicks by calling menu_selected and activated themselves.
        auto tray = Tray::create(m_app, [this](TrayIconEvents) -> std::expected<std::shared_ptr<TrayIcon>, std::string> { return m_icon; },
            windows, m_control);
        ASSERT_TRUE(tray) << tray.error();
        m_tray = *tray;
    }

    // Only saves: labels and tooltip keep the old language until the tray is next refreshed or
    // given a tooltip.
    void save_language(std::string language)
    {
        auto config = m_app.state().config->get();
        config.ui_language = std::move(language);
        ASSERT_TRUE(m_app.state().config->update(config));
    }

    // Runs what the click has queued by the time menu_selected returns. Work finished later on
    // another thread may queue more, so tests of such entries poll and call run_posted again.
    void select(std::string const& id)
    {
        m_tray->menu_selected(id);
        m_icon->run_posted();
    }

    void refresh()
    {
        m_tray->refresh();
        m_icon->run_posted();
    }

    // Declared before m_app, so the directory is removed only after the app state that has stores
    // open in it is destroyed.
    test::TempDir m_dir;
    test::RecordingApp m_app;
    FakeWindow m_window;
    std::optional<std::string> m_auto_hide_failure;
    std::shared_ptr<RecordingIcon> m_icon = std::make_shared<RecordingIcon>();
    std::shared_ptr<test::RecordingControl> m_control = std::make_shared<test::RecordingControl>();
    // Declared last and so released first, while the window flags, icon and control that its
    // callbacks reach through `this` still exist.
    std::shared_ptr<Tray> m_tray;
};

TEST_F(TrayTest, StartsWithTheTitleAndTheMenuForAVisibleWindowInTheSavedLanguage)
{
    // Nothing has run the icon's queue yet, so the first menu and tooltip must have been set
    // directly while the tray was created. The ten rows include the separators.
    EXPECT_EQ(m_icon->rows(), 10u);
    EXPECT_EQ(m_icon->tooltip(), "Sayo от Nolvik");
    EXPECT_EQ(m_icon->label("show_hide"), "Скрыть окно");
    // Nothing saved: a fresh installation hides the capsule while idle.
    EXPECT_EQ(m_icon->label("toggle_capsule_auto_hide"), "Оставлять капсулу видимой");

    save_language("en");
    refresh();
    EXPECT_EQ(m_icon->label("quit"), "Quit");
}

TEST_F(TrayTest, TheLanguageFollowsTheSavedSettingsOnly)
{
    save_language("en");
    // The settings screen's unsaved choice is not in the store: the file still says "en".
    auto store = m_app.state().stores->open("settings.json");
    ASSERT_TRUE(store);
    refresh();
    EXPECT_EQ(m_icon->label("settings"), "Settings");
    // Switching back as well shows that the language is read anew at a refresh, not kept from the
    // first one.
    save_language("ru");
    refresh();
    EXPECT_EQ(m_icon->label("settings"), "Настройки");
}

TEST_F(TrayTest, ARefreshFromAnyThreadRelabelsOnTheUiThreadOnly)
{
    int before = m_icon->menus();
    // The join makes sure refresh has returned before the count is compared, so an unchanged count
    // means the work was queued and not merely late.
    std::thread([&] { m_tray->refresh(); }).join();
    EXPECT_EQ(m_icon->menus(), before); // queued, not run on the calling thread
    m_icon->run_posted();
    EXPECT_EQ(m_icon->menus(), before + 1);
}

TEST_F(TrayTest, RecordFollowsThePipelineAndTheImageShowsIt)
{
    m_control->set_state(PipelineState::Recording);
    refresh();
    EXPECT_EQ(m_icon->label("record"), "Остановить запись");
    EXPECT_EQ(m_icon->image(), TrayImage::Recording);
    // Transcribing stands for a busy state that is not recording: the entry offers to start again
    // and the image is the idle one.
    m_control->set_state(PipelineState::Transcribing);
    refresh();
    EXPECT_EQ(m_icon->label("record"), "Начать запись");
    EXPECT_EQ(m_icon->image(), TrayImage::Idle);
}

TEST_F(TrayTest, RecordStartsWhenIdleStopsWhenRecordingAndLeavesTheLaterStatesAlone)
{
    struct Case {
        PipelineState state;
        std::vector<std::string> calls;
    } const cases[] = {
        {PipelineState::Idle, {"start"}},
        {PipelineState::Recording, {"stop"}},
        {PipelineState::Transcribing, {}},
        {PipelineState::Polishing, {}},
        {PipelineState::Outputting, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(pipeline::wire_name(c.state)));
        // A new control for each case, since calls accumulate in it; make_tray then has to follow,
        // because a tray is given its control at creation.
        m_control = std::make_shared<test::RecordingControl>();
        m_control->set_state(c.state);
        make_tray();
        select("record");
        // For the later states the expected list is empty, so wait_for(0) returns at once and
        // proves little. The pause and second comparison below catch a call that arrives late, or
        // an extra one after the expected "start" or "stop".
        EXPECT_EQ(m_control->wait_for(c.calls.size(), 2s), c.calls);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(m_control->calls(), c.calls);
    }
}

TEST_F(TrayTest, ShowHideHidesAVisibleWindowShowsAHiddenOneAndIgnoresAMissingOne)
{
    select("show_hide");
    EXPECT_FALSE(m_window.visible);
    EXPECT_EQ(m_icon->label("show_hide"), "Показать окно");
    select("show_hide");
    EXPECT_TRUE(m_window.visible);
    EXPECT_EQ(m_window.shown, 1);
    EXPECT_EQ(m_icon->label("show_hide"), "Скрыть окно");

    m_window.exists = false;
    // The baseline for the three actions below. With no window, none of them may show one, rebuild
    // the menu or send an event to the pages.
    int menus = m_icon->menus();
    select("show_hide");
    m_tray->activated();
    select("settings");
    EXPECT_EQ(m_window.shown, 1);
    EXPECT_EQ(m_icon->menus(), menus);
    EXPECT_TRUE(m_app.events().empty());
}

TEST_F(TrayTest, SettingsHistoryAndAboutTellThePagesThenShowTheWindow)
{
    for (std::string id : {"settings", "history", "about"}) {
        // Hidden again and the events cleared on each turn, so every id has to show the window and
        // send its one event by itself; the final count of 3 adds up the turns.
        m_window.visible = false;
        m_app.clear();
        select(id);
        ASSERT_EQ(m_app.events().size(), 1u);
        EXPECT_EQ(m_app.events()[0].name, "tray:" + id);
        EXPECT_TRUE(m_app.events()[0].payload.is_null());
        EXPECT_TRUE(m_window.visible);
        EXPECT_EQ(m_icon->label("show_hide"), "Скрыть окно");
    }
    EXPECT_EQ(m_window.shown, 3);
}

TEST_F(TrayTest, ClickingTheIconShowsTheWindow)
{
    m_window.visible = false;
    m_tray->activated();
    EXPECT_TRUE(m_window.visible);
    EXPECT_EQ(m_icon->label("show_hide"), "Скрыть окно");
}

TEST_F(TrayTest, QuitAndUnknownIdentifiers)
{
    // Unknown and empty ids come first, so the zero count shows that neither ends up at quit.
    select("nonsense");
    select("");
    EXPECT_EQ(m_window.quits, 0);
    select("quit");
    EXPECT_EQ(m_window.quits, 1);
}

TEST_F(TrayTest, TheAutoHideEntryTogglesAndTwiceRestores)
{
    auto const first = m_app.state().config->get().capsule_auto_hide;
    auto const first_label = m_icon->label("toggle_capsule_auto_hide");
    select("toggle_capsule_auto_hide");
    ASSERT_TRUE(eventually([&] { return m_app.state().config->get().capsule_auto_hide != first; }));
    // run_posted is inside the predicate because the relabelling is queued only after the setting
    // is saved, possibly after select has returned. Waiting for the label also means the first
    // toggle is over before the second click: true, false, then true again on a fresh
    // installation.
    ASSERT_TRUE(eventually([&] { m_icon->run_posted(); return m_icon->label("toggle_capsule_auto_hide") != first_label; }));
    select("toggle_capsule_auto_hide");
    ASSERT_TRUE(eventually([&] { return m_app.state().config->get().capsule_auto_hide == first; }));
    ASSERT_TRUE(eventually([&] { m_icon->run_posted(); return m_icon->label("toggle_capsule_auto_hide") == first_label; }));
}

TEST_F(TrayTest, AFailedAutoHideToggleIsLogged)
{
    test::LogCapture log;
    m_auto_hide_failure = "disk full";
    select("toggle_capsule_auto_hide");
    // Polled because the toggle may fail after select has returned. The callback's error text ends
    // the logged line unchanged.
    EXPECT_TRUE(eventually([&] { return log.has("error Tray capsule visibility toggle failed: disk full"); }));
}

TEST_F(TrayTest, TooltipsPassStraightThrough)
{
    m_tray->set_tooltip("Sayo от Nolvik - Recording...");
    // No run_posted is needed: a tooltip reaches the icon within the call, unlike a refresh. With
    // no hotkey board and no microphone notice, nothing is added to it.
    EXPECT_EQ(m_icon->tooltip(), "Sayo от Nolvik - Recording...");
}

// While the hotkey does not work the tooltip says so under the pipeline's text, in the saved
// language, from the next refresh (which follows every status change) and every tooltip after.
TEST_F(TrayTest, TheTooltipSaysWhenTheHotkeyIsTakenOrRefused)
{
    using hotkey::HotkeyBackend;
    auto board = std::make_shared<hotkey::HotkeyStatusBoard>();
    // Set after the tray was created, so the tray has to look the board up when it builds a
    // tooltip, not once at creation.
    m_app.mutable_state().hotkey_status = board;
    struct Case {
        hotkey::HotkeyStatus status;
        char const* language;
        char const* tooltip;
    } const cases[] = {
        {{"Ctrl+/", HotkeyBackend::X11, true, std::nullopt}, "ru", "Sayo от Nolvik - Recording..."},
        {{"Ctrl+/", HotkeyBackend::X11, false, "taken by another program"}, "ru",
            "Sayo от Nolvik - Recording...\nСочетание Ctrl+/ занято другой программой: выберите другое в настройках"},
        {{"Ctrl+/", HotkeyBackend::X11, false, "taken by another program"}, "en",
            "Sayo от Nolvik - Recording...\nCtrl+/ is taken by another program: choose another shortcut in Settings"},
        {{"Ctrl+F12", HotkeyBackend::X11, false, "the keyboard has no F12 key"}, "en",
            "Sayo от Nolvik - Recording...\nThe hotkey Ctrl+F12 does not work: the keyboard has no F12 key"},
        {{"Ctrl+F12", HotkeyBackend::X11, false, "the keyboard has no F12 key"}, "ru",
            "Sayo от Nolvik - Recording...\nГорячая клавиша Ctrl+F12 не работает: the keyboard has no F12 key"},
        {{"Ctrl+/", HotkeyBackend::None, false, "no global shortcut service"}, "ru",
            "Sayo от Nolvik - Recording...\nГлобальные сочетания клавиш в этом сеансе недоступны"},
        // Still being bound (the desktop may be asking the user), or the settings screen is
        // recording a new combination: nothing to warn of.
        {{"Ctrl+/", HotkeyBackend::Portal, false, std::nullopt}, "en", "Sayo от Nolvik - Recording..."},
        {{"Ctrl+/", HotkeyBackend::X11, false, "paused while a new shortcut is recorded"}, "en", "Sayo от Nolvik - Recording..."},
    };
    // Set once for all the cases. A refresh must add its line to this text and not to the tooltip
    // last shown, or the warnings would pile up from case to case; the last two cases also check
    // that an earlier warning goes away.
    m_tray->set_tooltip("Sayo от Nolvik - Recording...");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.tooltip);
        save_language(c.language);
        board->set(c.status);
        refresh();
        EXPECT_EQ(m_icon->tooltip(), c.tooltip);
    }
    // The pipeline's next tooltip keeps the line.
    save_language("ru");
    board->set({"Ctrl+/", HotkeyBackend::X11, false, "taken by another program"});
    // No refresh in between: set_tooltip itself reads the new status and language and adds the
    // line.
    m_tray->set_tooltip("Sayo от Nolvik");
    EXPECT_EQ(m_icon->tooltip(), "Sayo от Nolvik\nСочетание Ctrl+/ занято другой программой: выберите другое в настройках");
}

// After a dictation from a silent or lost microphone the tooltip says so under the pipeline's
// text, above a hotkey's line, in the saved language, until the next dictation clears it.
TEST_F(TrayTest, TheTooltipSaysWhatTheLastDictationFoundWrongWithTheMicrophone)
{
    using pipeline::MicrophoneNotice;
    auto board = std::make_shared<hotkey::HotkeyStatusBoard>();
    m_app.mutable_state().hotkey_status = board;
    struct Case {
        MicrophoneNotice notice;
        bool hotkey_taken;
        char const* language;
        char const* tooltip;
    } const cases[] = {
        {MicrophoneNotice::Silent, false, "ru", "Sayo от Nolvik\nМикрофон молчит — проверьте, не выключен ли он"},
        {MicrophoneNotice::Silent, false, "en", "Sayo от Nolvik\nThe microphone is silent — check that it is not muted"},
        {MicrophoneNotice::Lost, false, "ru", "Sayo от Nolvik\nМикрофон отключился во время записи; запись сохранена в истории"},
        {MicrophoneNotice::Lost, false, "en", "Sayo от Nolvik\nThe microphone was disconnected during the recording; the recording is kept in History"},
        {MicrophoneNotice::Silent, true, "en",
            "Sayo от Nolvik\nThe microphone is silent — check that it is not muted\nCtrl+/ is taken by another program: choose another shortcut in Settings"},
        {MicrophoneNotice::None, false, "ru", "Sayo от Nolvik"},
    };
    m_tray->set_tooltip("Sayo от Nolvik");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.tooltip);
        save_language(c.language);
        // One flag sets both the working state and the reason. With hotkey_taken true the status
        // is not working and "taken by another program", which gives the case with two lines,
        // microphone first; the None case after it must drop both.
        board->set({"Ctrl+/", hotkey::HotkeyBackend::X11, !c.hotkey_taken, c.hotkey_taken ? std::optional<std::string>("taken by another program") : std::nullopt});
        m_control->set_microphone_notice(c.notice);
        refresh();
        EXPECT_EQ(m_icon->tooltip(), c.tooltip);
    }
}

TEST(TrayBeforeStartup, ARefreshWithoutAnIconDoesNothing)
{
    test::RecordingApp app;
    // The windows are empty, the control is null and the app has no config set, so a failing icon
    // factory must end creation before any of them is needed, with its error text passed on as it
    // is.
    auto failed = Tray::create(app, [](TrayIconEvents) -> std::expected<std::shared_ptr<TrayIcon>, std::string> { return std::unexpected("no tray here"); },
        {}, nullptr);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no tray here");
}

}
