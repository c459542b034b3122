#pragma once

#include <expected>
#include <functional>
#include <string>

namespace sayo::platform {

// The thread that owns the toolkit (on Linux: the thread iterating GLib's default main context).
// Clipboard work must run there; other threads hand it over and wait.
class UiThread {
public:
    virtual ~UiThread() = default;

    // Runs `work` on the UI thread (at once when called from it) and returns when it has run.
    // An error when no UI thread takes the work in time; `work` may still run later then, so it
    // must own whatever it touches.
    virtual std::expected<void, std::string> run(std::function<void()> work) = 0;
};

}
