#pragma once

#include "platform/ui_thread.hpp"

#include <expected>
#include <memory>
#include <string>

namespace sayo::platform {

// A UI thread of its own for a process without windows (`sayo dictate`): on Linux GTK on a
// thread that runs the main loop, so that the clipboard has an owner while the process lives.
std::expected<std::unique_ptr<UiThread>, std::string> start_headless_ui_thread();

}
