#include "platform/linux/gtk_clipboard.hpp"

#include <gtk/gtk.h>
#include <memory>

namespace sayo::platform::linux_x11 {

std::optional<std::string> GtkClipboardText::read_text()
{
    // Shared with the UI thread: the work may still run after a timed-out wait.
    auto result = std::make_shared<std::optional<std::string>>();
    auto ran = m_ui.run([result] {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (clipboard == nullptr)
            return;
        // Spins a nested loop until the owner answers; the owner may be this very process.
        gchar* text = gtk_clipboard_wait_for_text(clipboard);
        if (text != nullptr) {
            *result = std::string(text);
            g_free(text);
        }
    });
    if (!ran)
        return std::nullopt;
    return *result;
}

std::expected<void, std::string> GtkClipboardText::set_text(std::string_view utf8)
{
    auto text = std::make_shared<std::string>(utf8);
    auto failed = std::make_shared<bool>(false);
    auto ran = m_ui.run([text, failed] {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (clipboard == nullptr) {
            *failed = true;
            return;
        }
        gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
        // Lets a clipboard manager keep the text after this process is gone.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    });
    if (!ran)
        return std::unexpected(ran.error());
    if (*failed)
        return std::unexpected("no clipboard on this display");
    return {};
}

}
