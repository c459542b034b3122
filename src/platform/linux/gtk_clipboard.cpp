#include "platform/linux/gtk_clipboard.hpp"

#include <condition_variable>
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

struct GtkClipboardText::Offer {
    std::string text;
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t fetches {0};
    bool replaced {false};
};

namespace {

using OfferHolder = std::shared_ptr<GtkClipboardText::Offer>;

// A program pastes: hand it the text and count the fetch.
void give_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data)
{
    auto& offer = **static_cast<OfferHolder*>(data);
    gtk_selection_data_set_text(selection, offer.text.data(), static_cast<gint>(offer.text.size()));
    {
        std::lock_guard lock(offer.mutex);
        ++offer.fetches;
    }
    offer.changed.notify_all();
}

// Another owner (or a newer text of ours) took the clipboard.
void forget_offer(GtkClipboard*, gpointer data)
{
    auto* holder = static_cast<OfferHolder*>(data);
    {
        std::lock_guard lock((*holder)->mutex);
        (*holder)->replaced = true;
    }
    (*holder)->changed.notify_all();
    delete holder;
}

}

std::expected<void, std::string> GtkClipboardText::set_text(std::string_view utf8)
{
    auto offer = std::make_shared<Offer>();
    offer->text = std::string(utf8);
    auto failed = std::make_shared<bool>(false);
    auto ran = m_ui.run([offer, failed] {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (clipboard == nullptr) {
            *failed = true;
            return;
        }
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(list, 0);
        gint count = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
        auto* holder = new OfferHolder(offer);
        if (!gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), &give_text, &forget_offer, holder)) {
            delete holder;
            *failed = true;
        } else {
            // Lets a clipboard manager keep the text after this process is gone.
            gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        }
        gtk_target_table_free(targets, count);
        gtk_target_list_unref(list);
    });
    if (!ran)
        return std::unexpected(ran.error());
    if (*failed)
        return std::unexpected("no clipboard on this display");
    std::lock_guard lock(m_mutex);
    m_offer = std::move(offer);
    return {};
}

std::uint64_t GtkClipboardText::fetches()
{
    std::shared_ptr<Offer> offer;
    {
        std::lock_guard lock(m_mutex);
        offer = m_offer;
    }
    if (!offer)
        return 0;
    std::lock_guard lock(offer->mutex);
    return offer->fetches;
}

Clipboard::Fetch GtkClipboardText::wait_for_fetch(std::uint64_t mark, std::chrono::milliseconds limit)
{
    std::shared_ptr<Offer> offer;
    {
        std::lock_guard lock(m_mutex);
        offer = m_offer;
    }
    if (!offer)
        return Fetch::Replaced;
    std::unique_lock lock(offer->mutex);
    bool const ended = offer->changed.wait_for(lock, limit, [&] { return offer->fetches > mark || offer->replaced; });
    if (offer->replaced)
        return Fetch::Replaced;
    return ended ? Fetch::Fetched : Fetch::TimedOut;
}

}
