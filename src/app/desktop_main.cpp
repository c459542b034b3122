#include "app/desktop_main.hpp"

#include "app/bridge.hpp"
#include "app/desktop_app.hpp"
#include "app/desktop_setup.hpp"
#include "app/instance_requests.hpp"
#include "core/data_dir.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "pipeline/pipeline_handle.hpp"
#include "platform/desktop.hpp"
#include "platform/linux/gtk_ui.hpp"
#include "platform/linux/single_instance.hpp"
#include "platform/linux/web_shell.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "storage/config_manager.hpp"
#include "storage/settings_store.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <memory>
#include <cstdlib>
#include <string_view>

namespace sayo::app {

namespace lx = platform::linux_x11;

namespace {

// What decides the typing and hotkey paths, for reading a user's log.
void log_session()
{
    auto env = [](char const* name) -> std::string_view {
        char const* value = std::getenv(name);
        return value ? value : "";
    };
    log().info("Session: XDG_SESSION_TYPE={}, WAYLAND_DISPLAY {}, XDG_CURRENT_DESKTOP={}; running as a {} session",
        env("XDG_SESSION_TYPE").empty() ? "(unset)" : env("XDG_SESSION_TYPE"), env("WAYLAND_DISPLAY").empty() ? "unset" : "set",
        env("XDG_CURRENT_DESKTOP").empty() ? "(unset)" : env("XDG_CURRENT_DESKTOP"), platform::to_string(platform::session_kind()));
}

// The windows live on XWayland where the session has it (only there can the capsule stay above
// other windows and where the user put it). A Wayland session without XWayland still gets them,
// as Wayland windows, and the log says what the capsule loses.
bool init_gtk_without_xwayland()
{
    char const* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland == nullptr || *wayland == '\0')
        return false;
    gdk_set_allowed_backends("wayland");
    if (!gtk_init_check(nullptr, nullptr))
        return false;
    log().warn("No XWayland in this session: the windows open as Wayland windows, where the capsule can neither stay above other "
               "windows nor keep the place it was moved to");
    return true;
}

// How long a hidden main window keeps its page: five minutes, or SAYO_HIDDEN_PAGE_SECONDS (a
// test knob, whole seconds from 1 to a day).
std::chrono::seconds hidden_page_lifetime()
{
    constexpr std::chrono::seconds standard {300};
    char const* text = std::getenv("SAYO_HIDDEN_PAGE_SECONDS");
    if (text == nullptr || *text == '\0')
        return standard;
    std::string_view value(text);
    long long seconds = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error != std::errc {} || end != value.data() + value.size() || seconds < 1 || seconds > 24 * 3600) {
        log().warn("SAYO_HIDDEN_PAGE_SECONDS={} is not a whole number of seconds from 1 to 86400; a hidden main window keeps its page "
                   "for {} s",
            value, standard.count());
        return standard;
    }
    return std::chrono::seconds(seconds);
}

}

int run_desktop(int argc, char** argv)
{
    init_logging(LogSink::Stdout);
    bool automation = false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation")
            automation = true;

    if (!lx::init_gtk() && !init_gtk_without_xwayland()) {
        std::fputs("sayo: no display to open the windows on (is DISPLAY set?); the subcommands work without one, see sayo --help\n", stderr);
        return 1;
    }
    // The session bus connection is shared by the tray (on this thread) and the secret store
    // (on the blocking pool). GLib keeps it only while somebody holds it, and a thread dropping
    // the last reference while another takes it can hand the tray a dead connection (then no
    // icon). Held here for the program's life; without a session bus both cope on their own.
    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> session_bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr), &g_object_unref);

    auto data_dir = ensure_data_dir();
    if (!data_dir) {
        log().error("{}", data_dir.error());
        return 1;
    }

    // A second launch only shows the first instance's main window.
    std::unique_ptr<lx::SingleInstance> instance;
    if (auto acquired = lx::SingleInstance::acquire(*data_dir); !acquired) {
        log().warn("Single-instance check failed, starting anyway: {}", acquired.error());
    } else if (acquired->first == lx::SingleInstance::Role::Second) {
        log().info("Sayo is already running: its main window was shown");
        return 0;
    } else if (acquired->first == lx::SingleInstance::Role::SecondUnanswered) {
        // Nothing was shown: saying so, and failing, tells a launcher (or a user) the truth.
        log().error("Sayo is already running but did not answer within 10 seconds (still starting, hung, or it cannot listen on its "
                    "socket); its window was not shown and no second one was started");
        std::fputs("sayo: Sayo is already running but did not answer; its window was not shown\n", stderr);
        return 1;
    } else {
        instance = std::move(acquired->second);
    }
    log_session();

    // The DMA-BUF renderer needs a GPU path this application never uses.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);

    lx::WebShell::Options options;
    options.data_dir = *data_dir;
    options.automation = automation;
    options.hidden_page_lifetime = hidden_page_lifetime();
    options.argv.assign(argv, argv + argc);
    options.before_restart = [&instance] {
        if (instance)
            instance->release();
    };
    lx::WebShell* shell_ptr = nullptr;
    // Created once the setup is complete: the answers read the managed state from the socket's
    // thread.
    std::unique_ptr<InstanceRequests> requests;
    auto answer_second_launches = [&shell_ptr, &requests](lx::SingleInstance& first) {
        first.listen(
            [&shell_ptr] {
                // The shell recreates a main window that was closed.
                if (shell_ptr) {
                    shell_ptr->show_main();
                    shell_ptr->focus_main();
                }
            },
            [&requests](std::string_view line) { return requests->answer(line); });
    };
    // This process goes on: it takes the single-instance lock back, or ends when a launch in
    // the meantime became the instance.
    options.restart_failed = [&instance, &shell_ptr, &answer_second_launches, dir = *data_dir] {
        auto again = lx::SingleInstance::acquire(dir);
        if (!again) {
            log().warn("Single-instance check failed, going on: {}", again.error());
            return;
        }
        if (again->first == lx::SingleInstance::Role::First) {
            instance = std::move(again->second);
            answer_second_launches(*instance);
            return;
        }
        log().warn("Another Sayo started while this one restarted; ending this one");
        if (shell_ptr)
            shell_ptr->exit(0);
    };
    lx::WebShell shell(std::move(options));
    shell_ptr = &shell;
    DesktopApp app(shell, std::make_unique<lx::XdgAutostart>());
    Bridge bridge(app);
    shell.set_message_handler([&bridge](WindowLabel from, nlohmann::ordered_json const& message, std::function<void(nlohmann::ordered_json)> reply) {
        bridge.handle(from, message, std::move(reply));
    });
    // The tray's show/hide entry follows the window however it was shown or hidden (a second
    // launch, the page, the window manager).
    shell.on_main_visibility([&app](bool visible) {
        app.refresh_tray_labels();
        // A hidden window's page drops what it showed: what that freed goes back at rest.
        if (auto* trim = app.rest_trim(); trim && !visible)
            trim->nudge();
    });
    // The onboarding lives in its page (its step, what was typed so far): a hidden window keeps
    // that page until the onboarding is finished.
    shell.keep_main_page_while([&app] {
        auto const& stores = app.state().stores;
        if (!stores)
            return false;
        auto store = stores->open(storage::settings_file_name);
        auto done = store ? (*store)->get("onboarding_completed") : std::nullopt;
        return !(done && done->is_boolean() && done->get<bool>());
    });

    lx::MainContextUi ui;
    if (auto ready = setup_desktop(app, ui); !ready) {
        log().error("{}", ready.error());
        std::fprintf(stderr, "sayo: %s\n", ready.error().c_str());
        return 1;
    }
    requests = std::make_unique<InstanceRequests>(app);
    if (instance)
        answer_second_launches(*instance);
    int code = shell.run();
    // No request may read the state below once it is being taken apart.
    if (instance)
        instance->release();

    auto& state = app.mutable_state();
    if (state.config)
        state.config->stop_waiting_on_secrets();
    // A dictation under way keeps its recording instead of being thrown away.
    if (state.pipeline)
        state.pipeline->quit();
    if (state.runtime)
        state.runtime->shutdown();
    log().info("Sayo stopped");
    return code;
}

}
