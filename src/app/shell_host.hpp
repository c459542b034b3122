#pragma once

#include "app/window_state.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace sayo::app {

// The two windows of the desktop application, by the labels the pages use.
enum class WindowLabel : std::uint8_t { Main, Capsule };

std::optional<WindowLabel> parse_window_label(std::string_view label);
std::string_view label_name(WindowLabel label);

// The windowing side of the desktop application as the platform-free code drives it. The GTK
// shell implements it; tests use a fake. Unless a method says otherwise it is called on the UI
// thread.
class ShellHost {
public:
    using Json = nlohmann::ordered_json;

    virtual ~ShellHost() = default;

    // A window operation of the bridge ("setSize", "outerPosition", …) on `window`.
    virtual std::expected<Json, std::string> window_op(WindowLabel window, std::string_view op, Json const& args) = 0;
    // Delivers an event to one page. Any thread; delivery failures are ignored.
    virtual void emit_to(WindowLabel window, std::string_view event, Json const& payload) = 0;
    // Runs `work` on the UI thread soon. Any thread.
    virtual void post(std::function<void()> work) = 0;

    // The main window, when it still exists (closing it without close-to-tray destroys it).
    virtual bool main_exists() = 0;
    virtual void show_main() = 0;
    virtual void focus_main() = 0;
    virtual void hide_main() = 0;
    // Outer position and size, physical pixels; nullopt when they cannot be read.
    virtual std::optional<WindowState> main_outer_geometry() = 0;
    virtual void set_main_geometry(WindowState const& state) = 0;
    // `handler` decides a close request of the main window: true keeps the window.
    virtual void on_main_close_request(std::function<bool()> handler) = 0;

    // Opens an http(s) URL in the user's browser through an argument vector.
    virtual std::expected<void, std::string> open_url(std::string const& url) = 0;
    // Ends the event loop; the process exits with `code`.
    virtual void exit(int code) = 0;
    // Replaces this process with a fresh start of the same program; returns only on failure.
    virtual void restart() = 0;
};

}
