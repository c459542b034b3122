#pragma once

#include "app/shell_host.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sayo::platform::linux_x11 {

// The desktop application's windows on GTK 3 + WebKitGTK: the main window and the capsule,
// both created hidden at start. The capsule's page loads at once from the compiled-in UI (custom
// scheme "sayo://app/"); the main window's page only when the window is first shown, in a view
// related to the capsule's so both share one web process, and it is given up again once the
// window has stayed hidden for `hidden_page_lifetime` (the window itself stays).
// Pages reach native code through the "sayo" script message handler; events reach them through
// window.__sayo_dispatch; an event for a page that has not spoken yet (still loading, loaded
// again after its web process ended) waits until it has. Only the main frame of the own pages
// is heard: a script injected there alone adds the launch's token to each message. The main
// window closed without close-to-tray is made again, with a fresh page, by show_main().
// Must be created and used on the thread that runs the GTK main loop,
// except where ShellHost says "any thread".
class WebShell final : public app::ShellHost {
public:
    using MessageHandler = std::function<void(app::WindowLabel from, Json const& message, std::function<void(Json)> reply)>;

    struct Options {
        std::filesystem::path data_dir;
        // Lets WebKitWebDriver drive the main view (tests only).
        bool automation {false};
        // How long the main window may stay hidden before its page is given up.
        std::chrono::seconds hidden_page_lifetime {300};
        // The command line a restart runs again.
        std::vector<std::string> argv;
        // Runs just before the process is replaced by a restart (releases the single-instance
        // socket, so that the new process wins the check).
        std::function<void()> before_restart;
        // Runs when the process could not be replaced after before_restart (it goes on running).
        std::function<void()> restart_failed;
    };

    explicit WebShell(Options options);
    ~WebShell() override;
    WebShell(WebShell const&) = delete;
    WebShell& operator=(WebShell const&) = delete;

    void set_message_handler(MessageHandler handler);
    // Runs the GTK main loop until exit(); the exit code.
    int run();

    std::expected<Json, std::string> window_op(app::WindowLabel window, std::string_view op, Json const& args) override;
    void emit_to(app::WindowLabel window, std::string_view event, Json const& payload) override;
    void post(std::function<void()> work) override;
    bool main_exists() override;
    void show_main() override;
    void focus_main() override;
    void hide_main() override;
    std::optional<app::WindowState> main_outer_geometry() override;
    void set_main_geometry(app::WindowState const& state) override;
    void on_main_close_request(std::function<bool()> handler) override;
    // Runs on the UI thread whenever the main window is shown (true) or hidden (false).
    void on_main_visibility(std::function<void(bool)> handler);
    // Asked on the UI thread when the hidden main window's time is up: true keeps its page (a
    // page whose work would be lost with it, such as an onboarding under way).
    void keep_main_page_while(std::function<bool()> needed);
    std::expected<void, std::string> open_url(std::string const& url) override;
    void exit(int code) override;
    void restart() override;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// True when GTK can open the display (DISPLAY or WAYLAND_DISPLAY usable); initialises GTK.
bool init_gtk();

}
