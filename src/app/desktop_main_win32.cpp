// The desktop application on Windows: the WebView2 shell, the tray, the keyboard hook, one
// instance per data directory.
#include "app/desktop_main.hpp"

#include "app/bridge.hpp"
#include "app/desktop_app.hpp"
#include "app/desktop_setup.hpp"
#include "app/instance_requests.hpp"
#include "core/data_dir.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "pipeline/pipeline_handle.hpp"
#include "platform/headless_ui.hpp"
#include "platform/windows/run_key.hpp"
#include "platform/windows/single_instance.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "platform/windows/webview2_shell.hpp"
#include "platform/windows/wide_text.hpp"
#include "storage/config_manager.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <objbase.h>
#include <windows.h>

namespace sayo::app {

namespace win = platform::win32;

namespace {

// Told once per data directory: a marker file remembers it.
constexpr wchar_t const* notice_marker = L"webview2-missing-notice-shown";

void tell_web_unavailable_once(std::filesystem::path const& data_dir, std::string const& reason)
{
    auto marker = data_dir / notice_marker;
    std::error_code ec;
    if (std::filesystem::exists(marker, ec))
        return;
    std::ofstream(marker) << reason << '\n';
    auto text = win::to_wide(fmt::format("Для окон Sayo нужен Microsoft Edge WebView2 Runtime. Скачайте и установите его:\n{}\n\n"
                                         "Горячая клавиша, диктовка и значок в области уведомлений работают и без него.\n\n"
                                         "Sayo needs the Microsoft Edge WebView2 Runtime for its windows: {}",
        win::webview2_download_url, win::webview2_download_url));
    MessageBoxW(nullptr, text.c_str(), L"Sayo от Nolvik", MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

// A show asked on the request pipe is answered once the UI thread has shown the window.
constexpr auto show_time = std::chrono::seconds(10);

std::string show_from_pipe(win::WebView2Shell* const& shell_ptr)
{
    if (!shell_ptr)
        return fmt::format("{}the windows are gone", error_prefix);
    auto shown = std::make_shared<std::atomic<bool>>(false);
    // A main window closed without close-to-tray is made again by show_main().
    auto const outcome = shell_ptr->run_on_ui(
        [&shell_ptr, shown] {
            if (shell_ptr) {
                shell_ptr->show_main();
                shell_ptr->focus_main();
                *shown = shell_ptr->main_exists();
            }
        },
        show_time);
    // Refused at once once quitting has begun: the quit (or a restart's hand-over) waits for this
    // thread.
    if (outcome == win::WebView2Shell::UiRun::Quitting)
        return fmt::format("{}Sayo is quitting", error_prefix);
    if (outcome != win::WebView2Shell::UiRun::Done || !*shown)
        return fmt::format("{}the main window was not shown", error_prefix);
    return std::string(shown_answer);
}

}

int run_desktop(int, char**)
{
    // sayo.exe is a console program for its subcommands: started from the Start menu or the Run
    // key it gets a console of its own, which the desktop application does not keep open. A
    // console it shares (started from a terminal) stays, with the log.
    DWORD console_processes[2];
    if (GetConsoleProcessList(console_processes, 2) == 1)
        FreeConsole();
    init_logging(LogSink::Stdout);
    // Per-monitor DPI awareness before the first window: the windows get the monitor's pixels and
    // a WM_DPICHANGED when moved to another one.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // WebView2 and the shell's COM objects live in this thread's single-threaded apartment.
    if (HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE); FAILED(com)) {
        std::fprintf(stderr, "sayo: COM could not be initialised (error 0x%08lx)\n", static_cast<unsigned long>(com));
        return 1;
    }

    auto data_dir = ensure_data_dir();
    if (!data_dir) {
        log().error("{}", data_dir.error());
        return 1;
    }

    // A second launch only shows the first instance's main window.
    std::unique_ptr<win::SingleInstance> instance;
    if (auto acquired = win::SingleInstance::acquire(*data_dir); !acquired) {
        log().warn("Single-instance check failed, starting anyway: {}", acquired.error());
    } else if (acquired->first == win::SingleInstance::Role::Second) {
        log().info("Sayo is already running: its main window was shown");
        return 0;
    } else {
        instance = std::move(acquired->second);
    }

    win::WebView2Shell::Options options;
    options.data_dir = *data_dir;
    options.program_dir = win::executable_dir();
    options.before_restart = [&instance] {
        if (instance)
            instance->release();
    };
    win::WebView2Shell* shell_ptr = nullptr;
    // Created once the setup is complete: the answers read the managed state from the pipe's
    // thread. Show goes to the UI thread; status says too whether the pages can be shown.
    std::unique_ptr<InstanceRequests> requests;
    auto answer_request = [&shell_ptr, &requests](std::string_view line) -> std::string {
        auto const request = parse_instance_request(line);
        if (request == InstanceRequest::Show)
            return show_from_pipe(shell_ptr);
        auto text = requests->answer(line);
        if (request == InstanceRequest::Status && shell_ptr) {
            auto status = nlohmann::ordered_json::parse(text, nullptr, false);
            if (status.is_object()) {
                status["webview"] = shell_ptr->web_available() ? "ok" : "missing";
                text = status.dump();
            }
        }
        return text;
    };
    auto serve_requests = [&requests, &answer_request](win::SingleInstance& first) {
        if (!requests)
            return;
        if (auto served = first.serve_requests(answer_request); !served)
            log().warn("The command line cannot reach this instance: {}", served.error());
    };
    auto answer_second_launches = [&shell_ptr](win::SingleInstance& first) {
        // On a thread-pool thread: the window is shown from the UI thread.
        first.listen([&shell_ptr] {
            // The shell makes a main window that was closed again.
            if (shell_ptr)
                shell_ptr->post([&shell_ptr] {
                    if (shell_ptr) {
                        shell_ptr->show_main();
                        shell_ptr->focus_main();
                    }
                });
        });
    };
    // This process goes on: it takes the single instance back, or ends when a launch in the
    // meantime became the instance.
    options.restart_failed = [&instance, &shell_ptr, &answer_second_launches, &serve_requests, dir = *data_dir] {
        auto again = win::SingleInstance::acquire(dir);
        if (!again) {
            log().warn("Single-instance check failed, going on: {}", again.error());
            return;
        }
        if (again->first == win::SingleInstance::Role::First) {
            instance = std::move(again->second);
            answer_second_launches(*instance);
            serve_requests(*instance);
            return;
        }
        log().warn("Another Sayo started while this one restarted; ending this one");
        if (shell_ptr)
            shell_ptr->exit(0);
    };
    options.on_web_unavailable = [dir = *data_dir](std::string const& reason) { tell_web_unavailable_once(dir, reason); };

    win::WebView2Shell shell(std::move(options));
    shell_ptr = &shell;
    DesktopApp app(shell, std::make_unique<win::RunKeyLoginItem>());
    Bridge bridge(app);
    shell.set_message_handler([&bridge](WindowLabel from, nlohmann::ordered_json const& message, std::function<void(nlohmann::ordered_json)> reply) {
        bridge.handle(from, message, std::move(reply));
    });
    shell.on_main_visibility([&app](bool) { app.refresh_tray_labels(); });
    if (instance)
        answer_second_launches(*instance);

    auto ui = platform::start_headless_ui_thread();
    if (!ui) {
        log().error("{}", ui.error());
        return 1;
    }
    if (auto ready = setup_desktop(app, **ui); !ready) {
        log().error("{}", ready.error());
        std::fprintf(stderr, "sayo: %s\n", ready.error().c_str());
        return 1;
    }
    requests = std::make_unique<InstanceRequests>(app);
    if (instance)
        serve_requests(*instance);
    int code = shell.run();

    // Nothing answers later launches or requests once the windows are gone (and before the state
    // the answers read is taken apart).
    if (instance)
        instance->release();
    shell_ptr = nullptr;
    app.set_tray(nullptr);
    auto& state = app.mutable_state();
    if (state.config)
        state.config->stop_waiting_on_secrets();
    // A dictation under way keeps its recording instead of being thrown away.
    if (state.pipeline)
        state.pipeline->quit();
    if (state.runtime)
        state.runtime->shutdown();
    log().info("Sayo stopped");
    CoUninitialize();
    return code;
}

}
