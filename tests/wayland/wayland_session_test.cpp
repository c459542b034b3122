// Typing and the focused program in a real (headless) sway session: native Wayland GTK windows
// and X11 ones under XWayland, read back from the windows themselves.
#include "output/output_text.hpp"
#include "platform/desktop.hpp"
#include "platform/linux/process_image.hpp"
#include "platform/linux/sway_ipc.hpp"
#include "platform/linux/virtual_keyboard_injector.hpp"
#include "platform/ui_thread.hpp"
#include "support/http_server.hpp"
#include "support/recording_desktop.hpp"
#include "support/run_coroutine.hpp"
#include "support/socket_proxy.hpp"
#include "support/tone_wav.hpp"
#include "wayland/sway_session.hpp"
#include "wayland/seat_keyboard.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>

using namespace sayo;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Backend = test::SessionTextWindow::Backend;

namespace {

#define SKIP_WITHOUT_SWAY()                                                                                                    \
    do {                                                                                                                       \
        if (auto why = test::SwaySession::unavailable())                                                                      \
            GTEST_SKIP() << "no headless sway session here: " << *why;                                                         \
    } while (false)

// The clipboard is not used by these tests; work runs where it is asked.
class InlineUi final : public platform::UiThread {
public:
    std::expected<void, std::string> run(std::function<void()> work) override
    {
        work();
        return {};
    }
};

std::string const spoken = "Привет, мир! Ёжик съел щётку — café, naïve, Ærø, 👋🏽 🎉 «ок»";

// One dictation through the sayo executable, as the session's user, with a local speech
// server answering `transcript`.
struct Dictation {
    test::SwaySession& session;
    test::HttpServer speech;
    std::map<std::string, std::string> env;

    explicit Dictation(test::SwaySession& s) : session(s)
    {
        test::write_tone_wav(session.dir() / "speech.wav", 500);
        env = session.environment();
        env["SAYO_DATA_DIR"] = (session.dir() / "data").string();
        env["SAYO_CLOUD_BASE_URL"] = speech.url("/v1");
    }

    test::ProcessResult sayo(std::vector<std::string> args) const
    {
        args.insert(args.begin(), SAYO_BINARY);
        return test::run_process(session.as_user(args), env);
    }

    test::ProcessResult dictate(std::string const& transcript)
    {
        speech.enqueue(test::ScriptedResponse::text(200, Json {{"text", transcript}}.dump(), "application/json"));
        return sayo({"dictate", "--audio", (session.dir() / "speech.wav").string(), "--output", "keyboard"});
    }
};

}

TEST(WaylandTyping, ADictationTypesCyrillicAccentsAndEmojiIntoANativeWaylandWindowThatKeepsTheFocus)
{
    SKIP_WITHOUT_SWAY();
    test::SwaySession session;
    Dictation dictation(session);
    ASSERT_EQ(dictation.sayo({"invoke", "update_config", R"({"config":{"stt_custom_api_key":"cloud-key"}})"}).exit_code, 0);

    test::SessionTextWindow window(session, Backend::Wayland);
    auto r = dictation.dictate(spoken);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(window.wait_for_text(spoken), spoken) << r.err;
    EXPECT_EQ(r.err.find("output_wayland_unsupported"), std::string::npos) << r.err;
    EXPECT_EQ(session.focused_app(), "sayo_text_window");

    // The focused program came from sway: its app_id, kept with the dictation.
    EXPECT_NE(r.err.find(R"({"event":"pipeline:target_app","payload":"sayo_text_window"})"), std::string::npos) << r.err;
    auto history = Json::parse(dictation.sayo({"invoke", "get_history", R"({"limit":1,"offset":0})"}).out);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["app_name"], "sayo_text_window");
    EXPECT_EQ(history[0]["polished_text"], spoken);

    // A second dictation meets the keymap the first one left on the seat.
    std::string const more = "Ещё раз: ÿ ŵ ǅ 🙂";
    r = dictation.dictate(more);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(window.wait_for_text(spoken + more), spoken + more) << r.err;
}

TEST(WaylandTyping, TheUsersHeldControlDoesNotTurnTheTextIntoShortcuts)
{
    // The dictation starts typing while the hand is still on the hotkey's Ctrl: the compositor
    // keeps each keyboard's modifiers apart, so the letters stay letters (Ctrl+A would select
    // all, Ctrl+W close the window).
    SKIP_WITHOUT_SWAY();
    test::SwaySession session;
    session.enter();
    test::SeatKeyboard user_keyboard("us,ru");
    Dictation dictation(session);
    ASSERT_EQ(dictation.sayo({"invoke", "update_config", R"({"config":{"stt_custom_api_key":"cloud-key"}})"}).exit_code, 0);

    test::SessionTextWindow window(session, Backend::Wayland);
    user_keyboard.hold_control();
    std::string const text = "awesome Wayland, Привет";
    auto r = dictation.dictate(text);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(window.wait_for_text(text), text) << r.err;
    user_keyboard.release_control();
    EXPECT_EQ(session.focused_app(), "sayo_text_window");
}

TEST(WaylandTyping, TheVirtualKeyboardTypesLongTextsAndLineBreaksIntoWaylandAndXWaylandWindows)
{
    SKIP_WITHOUT_SWAY();
    test::SwaySession session;
    session.xwayland_display();
    session.enter();
    ASSERT_TRUE(platform::linux_x11::virtual_keyboard_offered());

    // More different characters than the keymap has free keys: some keys get new ones midway.
    std::string many;
    for (char32_t c = 0x4E00; c < 0x4E00 + 160; ++c) {
        char buffer[4] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F)), 0};
        many += buffer;
    }
    for (auto backend : {Backend::Wayland, Backend::X11}) {
        SCOPED_TRACE(backend == Backend::Wayland ? "Wayland window" : "XWayland window");
        test::SessionTextWindow window(session, backend);
        auto injector = platform::linux_x11::VirtualKeyboardInjector::create();
        ASSERT_TRUE(injector.has_value()) << injector.error();
        auto& keys = **injector;
        ASSERT_TRUE(keys.text("Строка один, ça va").has_value());
        // A line break as the output step makes it: Shift+Return.
        ASSERT_TRUE(keys.key(platform::Key::shift(), platform::KeyDirection::Press).has_value());
        ASSERT_TRUE(keys.key(platform::Key::enter(), platform::KeyDirection::Click).has_value());
        ASSERT_TRUE(keys.key(platform::Key::shift(), platform::KeyDirection::Release).has_value());
        auto typed = keys.text(many);
        ASSERT_TRUE(typed.has_value()) << typed.error();
        auto const expected = "Строка один, ça va\n" + many;
        EXPECT_EQ(window.wait_for_text(expected), expected);
        EXPECT_TRUE(session.wait_for_focus("sayo_text_window", 1s));
    }
}

TEST(WaylandTyping, CarriageReturnsAreLineBreaksAndTabsNeverMoveTheFocusWithEitherKeyboard)
{
    // A transcript's "\r\n", lone "\r" and "\t", typed by a dictation with the virtual keyboard
    // into a native Wayland window and with XTest (an X11 session's path) into an X11 window
    // under XWayland.
    SKIP_WITHOUT_SWAY();
    test::SwaySession session;
    session.xwayland_display();
    Dictation dictation(session);
    ASSERT_EQ(dictation.sayo({"invoke", "update_config", R"({"config":{"stt_custom_api_key":"cloud-key"}})"}).exit_code, 0);
    struct Case {
        char const* name;
        Backend backend;
        char const* session_type;
    } const cases[] = {
        {"virtual keyboard, Wayland window", Backend::Wayland, "wayland"},
        {"XTest, X11 window", Backend::X11, "x11"},
    };
    std::string const said = "Первая строка\r\nвторая\rтретья\tи\tещё\r\n\r\nконец";
    std::string const shown = "Первая строка\nвторая\nтретья и ещё\n\nконец";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        dictation.env["XDG_SESSION_TYPE"] = c.session_type;
        test::SessionTextWindow window(session, c.backend);
        auto r = dictation.dictate(said);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(window.wait_for_text(shown), shown) << r.err;
        EXPECT_TRUE(session.wait_for_focus("sayo_text_window", 1s));
    }
}

TEST(WaylandTyping, KeysWhoseArrivalTheCompositorNeverConfirmedAreLeftOnTheClipboardNotPastedAgain)
{
    // The compositor takes the keys but its answer to the keyboard's wait comes too late: the
    // text is in the window, yet typing failed. Pasting the text again would put it in twice.
    SKIP_WITHOUT_SWAY();
    test::SwaySession session;
    session.enter();
    auto const runtime = std::filesystem::path(session.environment().at("XDG_RUNTIME_DIR"));
    test::SocketProxy proxy(runtime / "wayland-slow", runtime / session.environment().at("WAYLAND_DISPLAY"));
    setenv("WAYLAND_DISPLAY", proxy.path().c_str(), 1);
    test::SessionTextWindow window(session, Backend::Wayland);
    auto opened = platform::linux_x11::VirtualKeyboardInjector::create();
    ASSERT_TRUE(opened.has_value()) << opened.error();

    // The real keyboard (opened ahead, as a dictation has it) and a clipboard that records.
    test::RecordingDesktop recording;
    auto desktop = recording.desktop(platform::SessionKind::Wayland, platform::TypingPath::VirtualKeyboard);
    auto ahead = std::make_shared<std::unique_ptr<platform::InputInjector>>(std::move(*opened));
    desktop.input = [ahead]() -> std::expected<std::unique_ptr<platform::InputInjector>, std::string> {
        if (*ahead)
            return std::move(*ahead);
        return platform::linux_x11::VirtualKeyboardInjector::create();
    };
    std::string const text = "Привет, мир";
    // Longer than the keyboard waits for an answer (2 s).
    proxy.hold_answers_for(3s);
    Runtime runtime_pool {2, 1};
    auto step = output::output_text(runtime_pool.blocking_pool(), desktop, text, "keyboard");
    auto delivered = test::run_coroutine(runtime_pool.executor(), std::move(step));
    ASSERT_TRUE(delivered.has_value()) << delivered.error();
    EXPECT_EQ(delivered->method, output::DeliveryMethod::LeftOnClipboard);
    ASSERT_TRUE(delivered->warning.has_value());
    EXPECT_EQ(delivered->warning->code, "output_fallback_clipboard");
    EXPECT_EQ(delivered->warning->details, "Output error: Failed to type text: the compositor did not answer within 2000 ms");
    EXPECT_EQ(recording.clipboard(), text);
    EXPECT_EQ(window.wait_for_text(text), text);
    EXPECT_TRUE(session.wait_for_focus("sayo_text_window", 1s));
}

TEST(WaylandTyping, ASignalWhileWaitingForTheCompositorDoesNotEndTheWait)
{
    // A signal that arrives while the keyboard waits for the compositor's answer interrupts
    // the wait, which goes on; the answer still comes and typing succeeds.
    SKIP_WITHOUT_SWAY();
    test::SwaySession session;
    session.enter();
    auto const runtime = std::filesystem::path(session.environment().at("XDG_RUNTIME_DIR"));
    test::SocketProxy proxy(runtime / "wayland-slow", runtime / session.environment().at("WAYLAND_DISPLAY"));
    setenv("WAYLAND_DISPLAY", proxy.path().c_str(), 1);
    test::SessionTextWindow window(session, Backend::Wayland);
    auto opened = platform::linux_x11::VirtualKeyboardInjector::create();
    ASSERT_TRUE(opened.has_value()) << opened.error();

    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &quiet, &before), 0);
    // Well within the keyboard's 2 s wait; signals all through it.
    proxy.hold_answers_for(1s);
    std::atomic<bool> done {false};
    std::expected<void, std::string> typed;
    std::thread typing([&] {
        typed = (*opened)->text("abc");
        done = true;
    });
    for (int i = 0; i < 40 && !done; ++i) {
        pthread_kill(typing.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(20ms);
    }
    typing.join();
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_TRUE(typed.has_value()) << typed.error();
    EXPECT_EQ(window.wait_for_text("abc"), "abc");
}

TEST(WaylandSession, TheTypingPathIsTheVirtualKeyboardOnSwayAndTheClipboardWhereNoneWorks)
{
    SKIP_WITHOUT_SWAY();
    test::SwaySession session;
    session.enter();
    InlineUi ui;
    // A Wayland session whose compositor cannot be reached types nowhere: keyboard output then
    // says so and leaves the text on the clipboard. (Not remembered: the compositor may come.)
    setenv("WAYLAND_DISPLAY", "wayland-none", 1);
    EXPECT_EQ(platform::typing_path(), platform::TypingPath::Clipboard);
    auto nowhere = platform::make_desktop(ui);
    EXPECT_EQ(nowhere.session, platform::SessionKind::Wayland);
    EXPECT_EQ(nowhere.typing, platform::TypingPath::Clipboard);
    EXPECT_FALSE(nowhere.input().has_value());
    EXPECT_FALSE(nowhere.prepare_input);

    setenv("WAYLAND_DISPLAY", session.environment().at("WAYLAND_DISPLAY").c_str(), 1);
    EXPECT_EQ(platform::typing_path(), platform::TypingPath::VirtualKeyboard);
    auto desktop = platform::make_desktop(ui);
    EXPECT_EQ(desktop.typing, platform::TypingPath::VirtualKeyboard);
    ASSERT_TRUE(desktop.prepare_input);
    desktop.prepare_input();
    auto injector = desktop.input();
    ASSERT_TRUE(injector.has_value()) << injector.error();

    // sway started from a console leaves XDG_SESSION_TYPE "tty": WAYLAND_DISPLAY decides then.
    setenv("XDG_SESSION_TYPE", "tty", 1);
    EXPECT_EQ(platform::session_kind(), platform::SessionKind::Wayland);
    setenv("XDG_SESSION_TYPE", "x11", 1);
    EXPECT_EQ(platform::session_kind(), platform::SessionKind::X11);
    EXPECT_EQ(platform::typing_path(), platform::TypingPath::XTest);
}

TEST(WaylandSession, TheFocusedProgramIsSwaysAnswerAndUnknownWithoutIt)
{
    SKIP_WITHOUT_SWAY();
    test::SwaySession session;
    session.enter();
    platform::linux_x11::SwayForegroundQuery sway;
    InlineUi ui;

    {
        test::SessionTextWindow window(session, Backend::Wayland, "Заметки — native");
        auto focused = sway.foreground_window();
        EXPECT_EQ(focused.app_name, "sayo_text_window");
        EXPECT_EQ(focused.window_title, "Заметки — native");
        // The window's process, by which a window is told from a later one given its id.
        EXPECT_EQ(platform::linux_x11::process_image_name(focused.process_id), "sayo_text_window");
        EXPECT_EQ(platform::make_desktop(ui).foreground->foreground_window(), focused);
    }
    {
        // An X11 window under XWayland is named by its process's image, as on an X11 desktop.
        test::SessionTextWindow window(session, Backend::X11, "Заметки — X11");
        ASSERT_TRUE(session.wait_for_focus("sayo_text_window"));
        auto focused = sway.foreground_window();
        EXPECT_EQ(focused.app_name, "sayo_text_window");
        EXPECT_EQ(focused.window_title, "Заметки — X11");
        EXPECT_EQ(platform::linux_x11::process_image_name(focused.process_id), "sayo_text_window");
    }
    // Without sway's socket nothing is guessed (the X11 active window would be a stale one).
    unsetenv("SWAYSOCK");
    EXPECT_EQ(sway.foreground_window(), platform::ForegroundWindow {});
    EXPECT_EQ(platform::make_desktop(ui).foreground->foreground_window(), platform::ForegroundWindow {});
    setenv("SWAYSOCK", (session.dir() / "run" / "no-such.sock").c_str(), 1);
    EXPECT_EQ(sway.foreground_window(), platform::ForegroundWindow {});
}
