#include "platform/linux/gtk_clipboard.hpp"

#include <X11/Xlib.h>
#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <memory>
#include <optional>

namespace sayo::platform::linux_x11 {

namespace {

using Clock = std::chrono::steady_clock;

// Targets that describe or act on the selection instead of holding its content: the toolkit
// of the new owner answers the first ones itself, and asking for the others would make the
// owner do something.
constexpr std::array<std::string_view, 8> meta_targets {
    "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY", "_GTK_CLIPBOARD_SAVED"};

bool is_meta_target(std::string_view name)
{
    return std::find(meta_targets.begin(), meta_targets.end(), name) != meta_targets.end();
}

std::string atom_name(GdkAtom atom)
{
    gchar* name = gdk_atom_name(atom);
    std::string text = name != nullptr ? name : "";
    g_free(name);
    return text;
}

// One answer of the clipboard's owner.
struct Reply {
    bool present {false};
    bool too_large {false};
    std::string type;
    int format {8};
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> targets;
    // Asked for as text: the answer converted to UTF-8, when it was text.
    std::optional<std::string> text;
};

// A request in flight. Freed by whoever sees it last: the wait when the answer came in time,
// else the callback, which GTK always calls in the end (with no data when the owner never
// answers).
struct Pending {
    GMainLoop* loop {nullptr};
    bool answered {false};
    bool abandoned {false};
    bool want_text {false};
    std::size_t max_bytes {0};
    Reply reply;
};

void on_contents(GtkClipboard*, GtkSelectionData* data, gpointer user)
{
    auto* pending = static_cast<Pending*>(user);
    if (pending->abandoned) {
        delete pending;
        return;
    }
    pending->answered = true;
    gint const length = data != nullptr ? gtk_selection_data_get_length(data) : -1;
    if (length >= 0) {
        auto& reply = pending->reply;
        reply.present = true;
        reply.type = atom_name(gtk_selection_data_get_data_type(data));
        reply.format = gtk_selection_data_get_format(data);
        if (static_cast<std::size_t>(length) > pending->max_bytes) {
            reply.too_large = true;
        } else {
            guchar const* bytes = gtk_selection_data_get_data(data);
            if (bytes != nullptr)
                reply.bytes.assign(bytes, bytes + length);
        }
        if (pending->want_text && !reply.too_large) {
            if (guchar* text = gtk_selection_data_get_text(data)) {
                reply.text = reinterpret_cast<char const*>(text);
                g_free(text);
            }
        }
        GdkAtom* atoms = nullptr;
        gint count = 0;
        if (gtk_selection_data_get_targets(data, &atoms, &count)) {
            for (gint i = 0; i < count; ++i)
                reply.targets.push_back(atom_name(atoms[i]));
            g_free(atoms);
        }
    }
    if (pending->loop != nullptr)
        g_main_loop_quit(pending->loop);
}

struct Timer {
    GMainLoop* loop;
    bool fired {false};
};

// Asks the owner for `target` and spins a nested loop until it answers or `deadline` passes
// (none then). The owner may be this very process: its answer comes through the same loop.
std::optional<Reply> request(GtkClipboard* clipboard, GdkAtom target, Clock::time_point deadline, std::size_t max_bytes, bool want_text = false)
{
    auto* pending = new Pending;
    pending->max_bytes = max_bytes;
    pending->want_text = want_text;
    GMainLoop* loop = g_main_loop_new(nullptr, TRUE);
    pending->loop = loop;
    gtk_clipboard_request_contents(clipboard, target, on_contents, pending);
    if (!pending->answered) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() > 0) {
            Timer timer {loop};
            guint source = g_timeout_add(static_cast<guint>(left.count()), [](gpointer data) -> gboolean {
                auto* t = static_cast<Timer*>(data);
                t->fired = true;
                g_main_loop_quit(t->loop);
                return G_SOURCE_REMOVE;
            }, &timer);
            g_main_loop_run(loop);
            if (!timer.fired)
                g_source_remove(source);
        }
    }
    g_main_loop_unref(loop);
    if (!pending->answered) {
        pending->loop = nullptr;
        pending->abandoned = true;
        return std::nullopt;
    }
    auto reply = std::move(pending->reply);
    delete pending;
    return reply;
}

// Whether any program owns the clipboard; a display that is not X11 tells only through the
// targets it lists.
bool has_owner()
{
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
        return false;
    Display* x = gdk_x11_display_get_xdisplay(display);
    return XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD")) != None;
}

std::expected<ClipboardContents, std::string> save_on_ui_thread(ClipboardLimits const& limits)
{
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr)
        return std::unexpected(std::string("no clipboard on this display"));
    auto const deadline = Clock::now() + limits.time;
    auto const late = [&limits] { return fmt::format("the clipboard's owner did not answer within {} ms", limits.time.count()); };

    auto listed = request(clipboard, gdk_atom_intern_static_string("TARGETS"), deadline, limits.item_bytes);
    if (!listed)
        return std::unexpected(late());
    ClipboardContents contents;
    if (!listed->present || listed->targets.empty()) {
        if (!has_owner())
            return contents;
        // An owner from before the TARGETS convention: its text, if it has any, is all that can be
        // kept.
        auto text = request(clipboard, gdk_atom_intern_static_string("UTF8_STRING"), deadline, limits.item_bytes);
        if (!text)
            return std::unexpected(late());
        if (!text->present)
            return std::unexpected(std::string("the clipboard's owner does not say what it holds"));
        if (text->too_large)
            return std::unexpected(fmt::format("the clipboard's text is larger than {} bytes", limits.item_bytes));
        contents.items.push_back({"UTF8_STRING", text->type, text->format, std::move(text->bytes)});
        return contents;
    }

    std::size_t total = 0;
    bool content_listed = false;
    for (auto const& target : listed->targets) {
        if (is_meta_target(target) || std::any_of(contents.items.begin(), contents.items.end(), [&](auto const& i) { return i.target == target; }))
            continue;
        content_listed = true;
        auto reply = request(clipboard, gdk_atom_intern(target.c_str(), FALSE), deadline, limits.item_bytes);
        if (!reply)
            return std::unexpected(late());
        if (!reply->present)
            continue;
        if (reply->too_large)
            return std::unexpected(fmt::format("the clipboard's {} is larger than {} bytes", target, limits.item_bytes));
        total += reply->bytes.size();
        if (total > limits.total_bytes)
            return std::unexpected(fmt::format("the clipboard holds more than {} bytes", limits.total_bytes));
        contents.items.push_back({target, std::move(reply->type), reply->format, std::move(reply->bytes)});
    }
    // Putting nothing back would clear a clipboard whose owner still holds its content.
    if (content_listed && contents.items.empty())
        return std::unexpected(std::string("the clipboard's owner gave none of the forms it lists"));
    return contents;
}

void give_item(GtkClipboard*, GtkSelectionData* data, guint index, gpointer owner)
{
    auto const& items = static_cast<ClipboardContents const*>(owner)->items;
    if (index >= items.size())
        return;
    auto const& item = items[index];
    gtk_selection_data_set(data, gdk_atom_intern(item.type.c_str(), FALSE), item.format, item.bytes.data(), static_cast<gint>(item.bytes.size()));
}

void drop_items(GtkClipboard*, gpointer owner)
{
    delete static_cast<ClipboardContents*>(owner);
}

}

std::optional<std::string> GtkClipboardText::read_text()
{
    // Shared with the UI thread: the work may still run after a timed-out wait.
    auto result = std::make_shared<std::optional<std::string>>();
    auto ran = m_ui.run([result] {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (clipboard == nullptr)
            return;
        // The text forms GTK itself tries, in its order, all within the time a save may take: an
        // owner that never answers (a program that hangs) is given up on, not waited for.
        ClipboardLimits const limits;
        auto const deadline = Clock::now() + limits.time;
        for (char const* target : {"UTF8_STRING", "COMPOUND_TEXT", "STRING"}) {
            auto reply = request(clipboard, gdk_atom_intern_static_string(target), deadline, limits.item_bytes, true);
            if (!reply)
                return;
            if (reply->text) {
                *result = std::move(reply->text);
                return;
            }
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

std::expected<ClipboardContents, std::string> GtkClipboardText::save(ClipboardLimits const& limits)
{
    auto result = std::make_shared<std::expected<ClipboardContents, std::string>>(std::unexpected(std::string("the UI thread did not run the save")));
    auto ran = m_ui.run([result, limits] { *result = save_on_ui_thread(limits); });
    if (!ran)
        return std::unexpected(ran.error());
    return std::move(*result);
}

std::expected<void, std::string> GtkClipboardText::restore(ClipboardContents contents)
{
    auto owned = std::make_shared<ClipboardContents>(std::move(contents));
    auto error = std::make_shared<std::optional<std::string>>();
    auto ran = m_ui.run([owned, error] {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (clipboard == nullptr) {
            *error = "no clipboard on this display";
            return;
        }
        if (owned->items.empty()) {
            // Owning the selection first, so that giving it up leaves no owner at all, whoever
            // held it a moment ago.
            gtk_clipboard_set_text(clipboard, "", 0);
            gtk_clipboard_clear(clipboard);
            return;
        }
        // Held by the clipboard until another owner takes over and GTK drops it.
        auto* kept = new ClipboardContents(std::move(*owned));
        std::vector<GtkTargetEntry> entries;
        entries.reserve(kept->items.size());
        for (std::size_t i = 0; i < kept->items.size(); ++i)
            entries.push_back({const_cast<gchar*>(kept->items[i].target.c_str()), 0, static_cast<guint>(i)});
        if (!gtk_clipboard_set_with_data(clipboard, entries.data(), static_cast<guint>(entries.size()), give_item, drop_items, kept)) {
            delete kept;
            *error = "the clipboard could not be taken over";
            return;
        }
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    });
    if (!ran)
        return std::unexpected(ran.error());
    if (*error)
        return std::unexpected(**error);
    return {};
}

}
