#pragma once

#include "app/shell_host.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace sayo::platform::win32 {

// The pages' own origin: an https host that never resolves, answered from memory by the views'
// web-resource filter.
inline constexpr char const* shell_origin = "https://app.sayo.invalid";

// True for a URL of the pages' own origin (scheme https, host app.sayo.invalid, no port or user).
bool is_shell_url(std::string_view url);

// Opens an http(s) URL in the user's browser; anything else is refused.
std::expected<void, std::string> open_in_browser(std::string const& url);

// The desktop application's windows on Win32 with WebView2: the main window ("Sayo от Nolvik",
// 900 × 700 logical pixels, centred) and the capsule (borderless, topmost, never activated,
// transparent background), both created hidden, their views loading the compiled-in UI from
// shell_origin. The page talks to native code through web messages: a script added to every
// document gives it window.webkit.messageHandlers.sayo as on Linux. Created and used on the
// thread that runs the message loop (single-threaded COM), except where ShellHost says "any
// thread". Without a WebView2 runtime the windows exist with a note instead of the page.
class WebView2Shell final : public app::ShellHost {
public:
    using MessageHandler = std::function<void(app::WindowLabel from, Json const& message, std::function<void(Json)> reply)>;

    struct Options {
        std::filesystem::path data_dir;
        // Where WebView2Loader.dll may be (the executable's folder).
        std::filesystem::path program_dir;
        // Runs just before a restart starts the new process (releases the single instance).
        std::function<void()> before_restart;
        // Runs when the new process could not be started after before_restart.
        std::function<void()> restart_failed;
        // Runs once on the UI thread when the pages cannot be shown: why.
        std::function<void(std::string const& reason)> on_web_unavailable;
    };

    explicit WebView2Shell(Options options);
    ~WebView2Shell() override;
    WebView2Shell(WebView2Shell const&) = delete;
    WebView2Shell& operator=(WebView2Shell const&) = delete;

    void set_message_handler(MessageHandler handler);
    // Runs on the UI thread whenever the main window is shown (true) or hidden (false).
    void on_main_visibility(std::function<void(bool)> handler);
    // False once the pages cannot be shown (no WebView2 runtime, or it did not start). Any thread.
    bool web_available() const;
    // True once the application is quitting (exit(), a restart, the session's end). Any thread.
    bool quitting() const;
    enum class UiRun : std::uint8_t { Done, Quitting, TimedOut };
    // Runs `work` on the UI thread and waits for it, at most `limit`; the wait ends at once when
    // quitting begins (or has begun), and the work may then not run. From any thread but the UI
    // thread.
    UiRun run_on_ui(std::function<void()> work, std::chrono::milliseconds limit);
    // Runs the message loop until exit(); the exit code. Work posted after it ended is let go
    // without running.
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
    std::expected<void, std::string> open_url(std::string const& url) override;
    void exit(int code) override;
    void restart() override;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}
