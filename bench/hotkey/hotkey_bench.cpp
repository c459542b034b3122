// How long a key press takes to reach the dictation: an XTest press of Ctrl+/ on a private Xvfb
// → the X server → the hotkey service's thread → the handler → a task on the runtime → start()
// entered; and the release → stop() entered. Microseconds, wall clock.
#include "core/runtime.hpp"
#include "hotkey/hotkey_handler.hpp"
#include "platform/linux/x11_hotkey.hpp"
#include "storage/config_manager.hpp"
#include "support/background_process.hpp"

#include <atomic>
#include <benchmark/benchmark.h>
#include <stdexcept>
#include <thread>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>

using namespace sayo;
using Clock = std::chrono::steady_clock;

namespace {

// start() and stop() note when they were entered.
class TimedControl final : public hotkey::DictationControl {
public:
    // Runs on a runtime thread while the benchmark thread polls the field, so the stamp is kept as
    // a bare tick count in an atomic.
    boost::asio::awaitable<void> start() override
    {
        started = Clock::now().time_since_epoch().count();
        co_return;
    }
    boost::asio::awaitable<void> stop() override
    {
        stopped = Clock::now().time_since_epoch().count();
        co_return;
    }
    // Idle whatever start() and stop() did before, so the handler is told the same state at every
    // press.
    pipeline::PipelineState state() const override { return pipeline::PipelineState::Idle; }

    // Zero until the first call. Nothing resets the stamps between iterations; wait_for tells a
    // new one from an old one by its value.
    std::atomic<Clock::rep> started {0};
    std::atomic<Clock::rep> stopped {0};
};

// The order of the fields matters: the display name is read from the running Xvfb, and destruction
// in reverse order ends the X server last.
struct Session {
    test::BackgroundProcess xvfb {{"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"}};
    // With -displayfd 1 the server picks a free display and prints its number on standard output:
    // 99 becomes ":99".
    std::string display = ":" + xvfb.read_line(std::chrono::seconds(20));
    Runtime runtime {2, 1};
    std::shared_ptr<TimedControl> control = std::make_shared<TimedControl>();
    std::shared_ptr<platform::linux_x11::X11HotkeyService> service;
    xcb_connection_t* x {nullptr};
    xcb_keycode_t control_key {0};
    xcb_keycode_t slash_key {0};

    Session()
    {
        auto mode = std::make_shared<storage::HotkeyModeCache>("hold");
        auto created = platform::linux_x11::X11HotkeyService::create(hotkey::HotkeyHandler(mode, control, runtime.executor()), display.c_str());
        if (!created || !(*created)->register_shortcut(hotkey::default_shortcut()))
            throw std::runtime_error("cannot register Ctrl+/ on " + display);
        service = *created;
        x = xcb_connect(display.c_str(), nullptr);
        // The keymap is queried through the XKB extension, which has to be set up on this
        // connection first.
        xkb_x11_setup_xkb_extension(x, 1, 0, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr);
        auto* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        auto* map = xkb_x11_keymap_new_from_device(ctx, x, xkb_x11_get_core_keyboard_device_id(x), XKB_KEYMAP_COMPILE_NO_FLAGS);
        // XTest takes keycodes, so the keys are looked up by position: AB10 is the slash key of a
        // US layout.
        control_key = static_cast<xcb_keycode_t>(xkb_keymap_key_by_name(map, "LCTL"));
        slash_key = static_cast<xcb_keycode_t>(xkb_keymap_key_by_name(map, "AB10"));
        xkb_keymap_unref(map);
        xkb_context_unref(ctx);
    }
    ~Session()
    {
        service.reset();
        xcb_disconnect(x);
    }

    void key(std::uint8_t type, xcb_keycode_t code)
    {
        // xcb only queues the request; without the flush the event could stay in the client's
        // buffer and wait_for would time out.
        xcb_test_fake_input(x, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(x);
    }
};

// Returns the first stamp later than `after`: with after = 1000, a left-over 900 is passed over
// and 1040 is returned. The result is the handler's own stamp, so the delay of this polling loop
// is not measured.
Clock::rep wait_for(std::atomic<Clock::rep>& at, Clock::rep after)
{
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (at.load() <= after) {
        if (Clock::now() > deadline)
            throw std::runtime_error("the handler was not reached");
        std::this_thread::yield();
    }
    return at.load();
}

void BM_KeyToHandler(benchmark::State& state)
{
    Session s;
    double press_total = 0;
    double release_total = 0;
    for (auto _ : state) {
        s.key(XCB_KEY_PRESS, s.control_key);
        // Taken after Ctrl is down and before the slash, the press that completes the shortcut.
        auto t0 = Clock::now().time_since_epoch().count();
        s.key(XCB_KEY_PRESS, s.slash_key);
        auto started = wait_for(s.control->started, t0);
        auto t1 = Clock::now().time_since_epoch().count();
        s.key(XCB_KEY_RELEASE, s.slash_key);
        auto stopped = wait_for(s.control->stopped, t1);
        s.key(XCB_KEY_RELEASE, s.control_key);
        double press = std::chrono::duration<double>(Clock::duration(started - t0)).count();
        double release = std::chrono::duration<double>(Clock::duration(stopped - t1)).count();
        press_total += press;
        release_total += release;
        // Only the press counts as the iteration's time; the release is reported through its
        // counter.
        state.SetIterationTime(press);
    }
    state.counters["press_us"] = press_total / static_cast<double>(state.iterations()) * 1e6;
    state.counters["release_us"] = release_total / static_cast<double>(state.iterations()) * 1e6;
}
BENCHMARK(BM_KeyToHandler)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}
