#include "app_detector/detect.hpp"
#include "core/text.hpp"
#include "desktop/x_session.hpp"
#include "hotkey/shortcut.hpp"
#include "output/output_text.hpp"
#include "output/separator.hpp"
#include "pipeline/selected_text.hpp"
#include "platform/linux/x11_foreground.hpp"
#include "platform/linux/x11_hotkey.hpp"
#include "platform/linux/xtest_injector.hpp"
#include "support/process.hpp"
#include "support/run_coroutine.hpp"
#include "support/socket_proxy.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace sayo;
using namespace std::chrono_literals;

namespace {

std::string clipboard_seen_by_another_program(test::XDisplay const& display)
{
    auto r = test::run_process({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, display.environment(), 20s);
    return r.out;
}

// The window manager announces a newly focused window shortly after the window sees the focus:
// the foreground as soon as it names `title`, or what it was at the deadline.
platform::ForegroundWindow foreground_titled(platform::ForegroundQuery& query, std::string const& title)
{
    auto until = std::chrono::steady_clock::now() + 10s;
    auto seen = query.foreground_window();
    while (seen.window_title != title && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
        seen = query.foreground_window();
    }
    return seen;
}

class DesktopTest : public ::testing::Test {
protected:
    std::expected<output::Delivery, std::string> deliver(std::string text, std::string mode)
    {
        auto step = output::output_text(m_runtime.blocking_pool(), m_session.desktop, std::move(text), std::move(mode));
        return test::run_coroutine(m_runtime.executor(), std::move(step), 120s);
    }

    test::DesktopSession& m_session = test::DesktopSession::get();
    Runtime m_runtime {2, 1};
};

std::string long_mixed_line()
{
    // 450 characters: Latin, Cyrillic with ё, accents and emoji from outside the BMP.
    std::string line;
    std::string_view pieces[] = {"Hello ", "Привет ", "ёжик ", "café ", "naïve ", "👋 ", "🚀"};
    std::size_t chars = 0;
    for (std::size_t i = 0; chars < 450; ++i) {
        auto piece = pieces[i % std::size(pieces)];
        auto n = text::count_chars(piece);
        if (chars + n > 450)
            piece = "x", n = 1;
        line += piece;
        chars += n;
    }
    return line;
}

}

TEST_F(DesktopTest, TypesLinesOfAnyScriptIntoARealWindow)
{
    test::TextWindow window(m_session.display, {});
    std::string text = "Hi Привет 👋 ok\n" + long_mixed_line() + "\n\nÀ bientôt, Ёлка!";
    ASSERT_EQ(text::count_chars(long_mixed_line()), 450u);

    auto delivered = deliver(text, "keyboard");
    ASSERT_TRUE(delivered.has_value()) << delivered.error();
    EXPECT_EQ(window.wait_for_text(text), text);
    // Typing worked, so nothing fell back to the clipboard.
    EXPECT_EQ(*delivered, (output::Delivery {output::DeliveryMethod::Typed, std::nullopt}));
}

TEST_F(DesktopTest, PastesIntoARealWindowAndLeavesTheTextOnTheClipboard)
{
    test::TextWindow window(m_session.display, {.text = "before: "});
    std::string text = "Вставка 📋\nsecond line";

    auto delivered = deliver(text, "clipboard");
    ASSERT_TRUE(delivered.has_value()) << delivered.error();
    EXPECT_EQ(window.wait_for_text("before: " + text), "before: " + text);
    EXPECT_EQ(clipboard_seen_by_another_program(m_session.display), text);
    EXPECT_EQ(*delivered, (output::Delivery {output::DeliveryMethod::Pasted, std::nullopt}));
}

TEST_F(DesktopTest, CapturesARealSelectionAndPutsTheClipboardBack)
{
    auto& clipboard = *m_session.desktop.clipboard;
    ASSERT_TRUE(clipboard.set_text("the user's clipboard ✓").has_value());
    {
        // "Бета 2" selected in the middle of the text.
        test::TextWindow window(m_session.display, {.text = "Альфа Бета 2 gamma", .selection = std::pair {6, 12}});
        EXPECT_EQ(pipeline::capture_selected_text(m_session.desktop), "Бета 2");
        EXPECT_EQ(clipboard_seen_by_another_program(m_session.display), "the user's clipboard ✓");
        EXPECT_EQ(window.text(), "Альфа Бета 2 gamma");
    }
    {
        test::TextWindow window(m_session.display, {.text = "nothing selected here"});
        EXPECT_EQ(pipeline::capture_selected_text(m_session.desktop), std::nullopt);
        EXPECT_EQ(clipboard.read_text(), "the user's clipboard ✓");
    }
}

TEST_F(DesktopTest, NamesTheForegroundProgramAndItsKind)
{
    test::TempDir dir;
    // The kind comes from the process image's file name: the helper copied under chat and
    // editor names.
    struct Case {
        std::string program;
        std::string title;
        app_detector::TargetApp expected;
    } cases[] = {
        {"Telegram", "Чат — Telegram 💬", {"Telegram", "Чат — Telegram 💬", app_detector::AppType::Chat}},
        {"code-insiders", std::string(600, 't'), {"code-insiders", std::string(511, 't'), app_detector::AppType::Code}},
        {"sayo_text_window", "Inbox - Gmail", {"sayo_text_window", "Inbox - Gmail", app_detector::AppType::General}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.program);
        auto program = dir / c.program;
        std::filesystem::copy_file(test::text_window_program(), program, std::filesystem::copy_options::overwrite_existing);
        test::TextWindow window(m_session.display, {.title = c.title, .program = program});
        foreground_titled(*m_session.desktop.foreground, c.expected.window_title);
        auto detected = app_detector::detect_target_app(*m_session.desktop.foreground);
        EXPECT_EQ(detected.app_name, c.expected.app_name);
        EXPECT_EQ(detected.window_title, c.expected.window_title);
        EXPECT_EQ(detected.app_type, c.expected.app_type);
    }
}

// The foreground names its window exactly (two windows of one program are two ids, the same
// window keeps its id) and tells a window of the asking process (as Sayo's own) from another's.
TEST_F(DesktopTest, TellsWhichWindowHasTheFocusAndWhetherItBelongsToTheAskingProcess)
{
    auto& query = *m_session.desktop.foreground;
    std::uint64_t first_id = 0;
    {
        test::TextWindow first(m_session.display, {.title = "first notes"});
        auto seen = foreground_titled(query, "first notes");
        first_id = seen.window_id;
        EXPECT_NE(first_id, 0u);
        EXPECT_EQ(seen.owner, platform::WindowOwner::OtherProcess);
        EXPECT_EQ(query.foreground_window().window_id, first_id) << "the same window, asked again";
        test::TextWindow second(m_session.display, {.title = "second notes"});
        seen = foreground_titled(query, "second notes");
        EXPECT_EQ(seen.app_name, "sayo_text_window");
        EXPECT_NE(seen.window_id, 0u);
        EXPECT_NE(seen.window_id, first_id) << "another window of the same program";
    }

    // A window of this very process, named by its pid as GTK names Sayo's windows.
    xcb_connection_t* c = xcb_connect(m_session.display.name().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t own = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, own, screen->root, 0, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    auto atom = [c](std::string_view name) {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
        xcb_atom_t a = reply ? reply->atom : xcb_atom_t {XCB_ATOM_NONE};
        std::free(reply);
        return a;
    };
    std::uint32_t const pid = static_cast<std::uint32_t>(::getpid());
    std::string_view const title = "own window";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, own, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, own, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(title.size()), title.data());
    xcb_map_window(c, own);
    xcb_flush(c);
    auto seen = foreground_titled(query, "own window");
    EXPECT_EQ(seen.window_title, "own window");
    EXPECT_EQ(seen.window_id, own);
    EXPECT_EQ(seen.owner, platform::WindowOwner::ThisProcess);
    auto target = app_detector::detect_target_app(query);
    EXPECT_EQ(target.owner, platform::WindowOwner::ThisProcess);
    EXPECT_EQ(target.window_id, own);
    xcb_destroy_window(c, own);
    xcb_disconnect(c);
}

// When a program quits, the X server hands its window ids to the next program that connects: the
// foreground names each window's process too, and a text into the successor does not continue the
// text that went into the window before it.
TEST_F(DesktopTest, AWindowIdHandedToTheNextProgramComesWithThatProgramsProcess)
{
    auto& query = *m_session.desktop.foreground;
    std::uint32_t const pids[] = {4000001, 4000002};
    std::vector<platform::ForegroundWindow> seen;
    for (auto const pid : pids) {
        xcb_connection_t* c = xcb_connect(m_session.display.name().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(c), 0);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0,
            nullptr);
        std::string_view const net_wm_pid = "_NET_WM_PID";
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(net_wm_pid.size()), net_wm_pid.data()), nullptr);
        ASSERT_NE(reply, nullptr);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, reply->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
        std::free(reply);
        auto const title = "program " + std::to_string(pid);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(title.size()), title.data());
        xcb_map_window(c, window);
        xcb_flush(c);
        seen.push_back(foreground_titled(query, title));
        EXPECT_EQ(seen.back().window_title, title);
        EXPECT_EQ(seen.back().window_id, window);
        EXPECT_EQ(seen.back().process_id, pid);
        EXPECT_EQ(app_detector::detect_target_app(query).process_id, pid);
        xcb_disconnect(c); // the program quits: its window goes with its connection
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].window_id, seen[1].window_id) << "the next program was given the same window id";
    auto const now = std::chrono::steady_clock::now();
    auto const before = output::delivery_record("Let it be", seen[0].window_id, seen[0].process_id, now);
    EXPECT_EQ(output::separator_before("that's fine", seen[1].window_id, seen[1].process_id, now, before), "");
}

// A process id means something only on the machine that names it (WM_CLIENT_MACHINE): a window
// of a program on another host (ssh -X) whose process has our number is not one of Sayo's own,
// and its text is typed as into any other program.
TEST_F(DesktopTest, AWindowOfAnotherMachineWithOurProcessIdIsNotOurOwn)
{
    auto& query = *m_session.desktop.foreground;
    std::array<char, 256> host {};
    ASSERT_EQ(::gethostname(host.data(), host.size() - 1), 0);
    struct Case {
        std::string machine; // empty: the property is not set
        platform::WindowOwner owner;
    } const cases[] = {
        {"elsewhere.example", platform::WindowOwner::OtherProcess},
        {host.data(), platform::WindowOwner::ThisProcess},
        {"", platform::WindowOwner::ThisProcess},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.machine);
        xcb_connection_t* x = xcb_connect(m_session.display.name().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(x), 0);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
        xcb_window_t window = xcb_generate_id(x);
        xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0,
            nullptr);
        std::string_view const net_wm_pid = "_NET_WM_PID";
        auto* reply = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, static_cast<std::uint16_t>(net_wm_pid.size()), net_wm_pid.data()), nullptr);
        ASSERT_NE(reply, nullptr);
        std::uint32_t const pid = static_cast<std::uint32_t>(::getpid());
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, reply->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
        std::free(reply);
        if (!c.machine.empty())
            xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                static_cast<std::uint32_t>(c.machine.size()), c.machine.data());
        auto const title = "machine " + c.machine;
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(title.size()), title.data());
        xcb_map_window(x, window);
        xcb_flush(x);
        auto seen = foreground_titled(query, title);
        EXPECT_EQ(seen.window_title, title);
        EXPECT_EQ(seen.owner, c.owner);
        xcb_disconnect(x);
    }
}

TEST(ForegroundWithoutWindowManager, FollowsTheInputFocusWhenNoLiveManagerAnnouncesIt)
{
    // A display of its own, so the shared session's manager is untouched; the query opens its
    // X connection from DISPLAY, which is pointed here only for this test.
    test::XDisplay display(test::XDisplay::WindowManager::Openbox);
    std::string previous = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    setenv("DISPLAY", display.name().c_str(), 1);
    platform::linux_x11::X11ForegroundQuery query;

    test::TextWindow managed(display, {.title = "managed"});
    auto seen = foreground_titled(query, "managed");
    EXPECT_EQ(seen.app_name, "sayo_text_window");
    EXPECT_EQ(seen.window_title, "managed");
    // The manager's properties stay on the root window, naming a check window that is gone.
    display.stop_window_manager();
    test::TextWindow unmanaged(display, {.title = "after the manager"});
    seen = foreground_titled(query, "after the manager");
    EXPECT_EQ(seen.app_name, "sayo_text_window");
    EXPECT_EQ(seen.window_title, "after the manager");

    if (previous.empty())
        unsetenv("DISPLAY");
    else
        setenv("DISPLAY", previous.c_str(), 1);
}

// The hotkey's modifiers may still be held when delivery begins (releasing "/" of Ctrl+/ stops
// the recording while Ctrl is down): typed letters would combine with them into shortcuts.
// Typing waits for them to be let go, and after a second types with them cleared.
TEST_F(DesktopTest, TypingWaitsUntilTheHotkeysModifiersAreReleased)
{
    struct Case {
        char const* name;
        std::optional<std::chrono::milliseconds> release_after; // none: held throughout
    } const cases[] = {
        {"released after 300 ms", 300ms},
        {"held throughout", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TextWindow window(m_session.display, {.text = "keep "});
        auto const& env = m_session.display.environment();
        ASSERT_EQ(test::run_process({"/usr/bin/xdotool", "keydown", "ctrl"}, env, 20s).exit_code, 0);
        std::jthread releaser([&] {
            if (c.release_after) {
                std::this_thread::sleep_for(*c.release_after);
                test::run_process({"/usr/bin/xdotool", "keyup", "ctrl"}, env, 20s);
            }
        });
        auto delivered = deliver("wow all", "keyboard");
        releaser.join();
        test::run_process({"/usr/bin/xdotool", "keyup", "ctrl"}, env, 20s);
        ASSERT_TRUE(delivered.has_value()) << delivered.error();
        EXPECT_EQ(window.wait_for_text("keep wow all", 10s), "keep wow all") << "letters went out as Ctrl shortcuts";
    }
}

// While the hotkey's key is down, the X server gives the whole keyboard to the hotkey's grab: in
// toggle mode the dictation stops with the key still down, and whatever is sent then (the copy
// shortcut 60 ms later, the typing) reaches the grab instead of the window. Both wait until the
// key goes up, and after a second let it go themselves.
TEST_F(DesktopTest, TypingAndTheCopyShortcutWaitUntilTheHotkeysKeyIsReleased)
{
    auto const& env = m_session.display.environment();
    auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/xdotool");
        return test::run_process(args, env, 20s).exit_code;
    };
    auto service = platform::linux_x11::X11HotkeyService::create([](hotkey::Shortcut const&, hotkey::KeyEvent) {}, m_session.display.name().c_str());
    ASSERT_TRUE(service) << service.error();
    struct Case {
        char const* name;
        char const* shortcut;
        std::vector<std::string> held;
        // When each held key goes up; none: held until delivery is over.
        std::vector<std::pair<std::chrono::milliseconds, std::string>> releases;
    } const cases[] = {
        {"F9 let go after 300 ms", "F9", {"F9"}, {{300ms, "F9"}}},
        {"Ctrl let go before the slash", "Ctrl+/", {"ctrl", "slash"}, {{100ms, "ctrl"}, {500ms, "slash"}}},
        {"F9 held throughout", "F9", {"F9"}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE((*service)->unregister_all());
        ASSERT_TRUE((*service)->register_shortcut(*hotkey::parse_hotkey(c.shortcut)));
        auto hold = [&] {
            for (auto const& key : c.held)
                ASSERT_EQ(xdotool({"keydown", key}), 0);
        };
        auto release_later = [&] {
            return std::jthread([&] {
                auto const start = std::chrono::steady_clock::now();
                for (auto const& [at, key] : c.releases) {
                    std::this_thread::sleep_until(start + at);
                    xdotool({"keyup", key});
                }
            });
        };
        auto release_all = [&] {
            for (auto const& key : c.held)
                xdotool({"keyup", key});
        };
        {
            test::TextWindow window(m_session.display, {.text = "keep "});
            hold();
            auto releaser = release_later();
            auto delivered = deliver("wow all", "keyboard");
            releaser.join();
            release_all();
            ASSERT_TRUE(delivered.has_value()) << delivered.error();
            EXPECT_EQ(window.wait_for_text("keep wow all", 10s), "keep wow all") << "the typing went to the hotkey's grab";
        }
        {
            test::TextWindow window(m_session.display, {.text = "Альфа Бета 2 gamma", .selection = std::pair {6, 12}});
            hold();
            auto releaser = release_later();
            auto selected = pipeline::capture_selected_text(m_session.desktop);
            releaser.join();
            release_all();
            EXPECT_EQ(selected, "Бета 2") << "the copy shortcut went to the hotkey's grab";
        }
    }
}

namespace {

// The keyboard map as another program sees and changes it.
class KeyboardMap {
public:
    explicit KeyboardMap(std::string const& display) : m_c(xcb_connect(display.c_str(), nullptr)) {}
    ~KeyboardMap() { xcb_disconnect(m_c); }
    KeyboardMap(KeyboardMap const&) = delete;
    KeyboardMap& operator=(KeyboardMap const&) = delete;

    // The keysyms of every keycode from the lowest.
    std::vector<std::vector<xcb_keysym_t>> read()
    {
        auto const* setup = xcb_get_setup(m_c);
        auto count = std::uint8_t(setup->max_keycode - setup->min_keycode + 1);
        auto* reply = xcb_get_keyboard_mapping_reply(m_c, xcb_get_keyboard_mapping(m_c, setup->min_keycode, count), nullptr);
        std::vector<std::vector<xcb_keysym_t>> map;
        if (reply == nullptr)
            return map;
        auto const* syms = xcb_get_keyboard_mapping_keysyms(reply);
        for (std::size_t k = 0; k < count; ++k)
            map.emplace_back(syms + k * reply->keysyms_per_keycode, syms + (k + 1) * reply->keysyms_per_keycode);
        std::free(reply);
        return map;
    }
    std::uint8_t min_keycode() const { return xcb_get_setup(m_c)->min_keycode; }
    void set(std::uint8_t keycode, xcb_keysym_t keysym, std::size_t per_keycode)
    {
        std::vector<xcb_keysym_t> syms(per_keycode, keysym);
        std::free(xcb_request_check(m_c, xcb_change_keyboard_mapping_checked(m_c, 1, keycode, std::uint8_t(per_keycode), syms.data())));
    }

private:
    xcb_connection_t* m_c;
};

}

// Typing opens its X connection while the speech service works, and reads the map then. When
// another program gives a free key a symbol in between (a layout tool, or the last dictation
// still undoing its own bindings), typing must see that: binding a character over the key would
// type right but take the user's symbol away afterwards.
TEST_F(DesktopTest, KeyboardOpenedAheadTypesWithTheMapAsItIsWhenTyping)
{
    ASSERT_TRUE(m_session.desktop.prepare_input) << "this desktop does not open its keyboard ahead";
    test::TextWindow window(m_session.display, {});
    KeyboardMap keyboard(m_session.display.name());
    m_session.desktop.prepare_input();

    auto map = keyboard.read();
    ASSERT_FALSE(map.empty());
    auto const free_key = std::find_if(map.begin(), map.end(), [](auto const& syms) {
        return std::all_of(syms.begin(), syms.end(), [](xcb_keysym_t s) { return s == 0; });
    });
    ASSERT_NE(free_key, map.end()) << "no free keycode";
    auto const keycode = std::uint8_t(keyboard.min_keycode() + (free_key - map.begin()));
    constexpr xcb_keysym_t f13 = 0xffca;
    keyboard.set(keycode, f13, free_key->size());

    auto delivered = deliver("жук", "keyboard");
    ASSERT_TRUE(delivered.has_value()) << delivered.error();
    EXPECT_EQ(window.wait_for_text("жук"), "жук");
    auto const after = keyboard.read();
    keyboard.set(keycode, 0, free_key->size());
    ASSERT_EQ(after.size(), map.size());
    EXPECT_EQ(after[free_key - map.begin()].front(), f13) << "typing took over a key another program had just bound";
}

namespace {

// A display number no X server uses, held through its lock file.
class ReservedDisplay {
public:
    ReservedDisplay()
    {
        for (int n = 700; n < 900; ++n) {
            auto lock = std::filesystem::path("/tmp/.X" + std::to_string(n) + "-lock");
            int fd = ::open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0444);
            if (fd < 0)
                continue;
            ::close(fd);
            if (std::filesystem::exists(socket_of(n))) {
                std::filesystem::remove(lock);
                continue;
            }
            m_number = n;
            m_lock = lock;
            return;
        }
        throw std::runtime_error("no free display number");
    }
    ~ReservedDisplay() { std::filesystem::remove(m_lock); }
    ReservedDisplay(ReservedDisplay const&) = delete;
    ReservedDisplay& operator=(ReservedDisplay const&) = delete;

    std::string name() const { return ":" + std::to_string(m_number); }
    std::filesystem::path socket() const { return socket_of(m_number); }

private:
    static std::filesystem::path socket_of(int n) { return "/tmp/.X11-unix/X" + std::to_string(n); }

    int m_number {0};
    std::filesystem::path m_lock;
};

}

// The X connection breaks in the middle of a text: what was sent just before may or may not have
// been handled, so nothing is pasted over it; the whole text waits on the clipboard.
TEST_F(DesktopTest, TypingWhoseXConnectionBreaksMidwayLeavesTheWholeTextOnTheClipboard)
{
    test::TextWindow window(m_session.display, {});
    // The proxy is a display of its own: a number reserved with its lock file, as X servers
    // reserve theirs.
    ReservedDisplay reserved;
    auto const display = m_session.display.name();
    test::SocketProxy proxy(reserved.socket(), "/tmp/.X11-unix/X" + display.substr(1));
    setenv("DISPLAY", reserved.name().c_str(), 1);
    auto opened = platform::linux_x11::XTestInjector::create();
    setenv("DISPLAY", display.c_str(), 1);
    ASSERT_TRUE(opened.has_value()) << opened.error();

    auto desktop = m_session.desktop;
    auto ahead = std::make_shared<std::unique_ptr<platform::InputInjector>>(std::move(*opened));
    desktop.input = [ahead]() -> std::expected<std::unique_ptr<platform::InputInjector>, std::string> {
        if (*ahead)
            return std::move(*ahead);
        return std::unexpected("the X server went away");
    };
    // Letters no shortcut uses: the keys bound for them stay bound in the server once the
    // connection is gone.
    std::string const text = "абвгдежзийклмнопрстуфхцчшщ";
    // Past the requests that bind the letters to keys, a few characters' worth of key requests
    // (each about 120 bytes); at 600 bytes the cut sometimes came before the first key.
    proxy.cut_after(1500);
    auto step = output::output_text(m_runtime.blocking_pool(), desktop, text, "keyboard");
    auto delivered = test::run_coroutine(m_runtime.executor(), std::move(step), 120s);
    ASSERT_TRUE(delivered.has_value()) << delivered.error();
    EXPECT_EQ(delivered->method, output::DeliveryMethod::LeftOnClipboard);
    ASSERT_TRUE(delivered->warning.has_value());
    EXPECT_EQ(delivered->warning->code, "output_fallback_clipboard");
    EXPECT_EQ(clipboard_seen_by_another_program(m_session.display), text);
    auto const typed = window.text();
    // Some of it arrived before the cut, and nothing after it.
    EXPECT_FALSE(typed.empty());
    EXPECT_TRUE(text.starts_with(typed)) << typed;
    EXPECT_LT(typed.size(), text.size());
}
