#pragma once

#include "platform/clipboard.hpp"
#include "platform/ui_thread.hpp"

namespace sayo::platform::linux_x11 {

// The CLIPBOARD selection through GTK, every call made on the UI thread. While this process owns
// the selection, the UI thread's loop must keep running to hand the content to the programs that
// paste it. Reads spin a nested loop of the UI thread until the owner answers, or for at most
// the default limit's time (ClipboardLimits) when it does not.
class GtkClipboardText final : public Clipboard {
public:
    explicit GtkClipboardText(UiThread& ui) : m_ui(ui) {}

    std::optional<std::string> read_text() override;
    std::expected<void, std::string> set_text(std::string_view utf8) override;
    // Asks the owner for its targets, then for each one in turn, all within the limit's time.
    std::expected<ClipboardContents, std::string> save(ClipboardLimits const& limits) override;
    std::expected<void, std::string> restore(ClipboardContents contents) override;

private:
    UiThread& m_ui;
};

}
