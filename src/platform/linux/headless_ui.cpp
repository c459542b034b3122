/*
 * Starts the GTK thread and returns it as a plain UiThread, passing on a start-up error unchanged.
 */
#include "platform/headless_ui.hpp"
#include "platform/linux/gtk_ui.hpp"

namespace sayo::platform {

std::expected<std::unique_ptr<UiThread>, std::string> start_headless_ui_thread()
{
    auto started = linux_x11::GtkThread::start();
    if (!started)
        return std::unexpected(started.error());
    return std::unique_ptr<UiThread>(std::move(*started));
}

}
