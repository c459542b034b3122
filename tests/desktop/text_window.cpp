// A one-window text editor for desktop tests: a GtkTextView whose whole text is written to a
// file after every change, so a test can see what reached it. Beside it, FILE.changed holds the
// wall-clock time (microseconds since the epoch) of the first change of the last saved batch: when
// the first of those keys reached the text, not when the file was written.
//
//   sayo_text_window --out FILE [--title TITLE] [--text TEXT] [--select START END]
//
// Prints "ready" on stdout once the window has the keyboard focus.

#include <cstdio>
#include <cstdlib>
#include <gtk/gtk.h>
#include <string>

namespace {

struct Options {
    std::string out;
    std::string title {"Sayo test window"};
    std::string text;
    int select_start {-1};
    int select_end {-1};
};

Options g_options;
bool g_announced = false;
guint g_save_pending = 0;
gint64 g_first_change = 0; // of the changes not yet saved

void save(GtkTextBuffer* buffer)
{
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    // The stamp first: a reader that sees the new text finds the stamp of its first change.
    if (g_first_change != 0) {
        auto const stamp = std::to_string(g_first_change);
        g_file_set_contents((g_options.out + ".changed").c_str(), stamp.c_str(), -1, nullptr);
        g_first_change = 0;
    }
    g_file_set_contents(g_options.out.c_str(), text, -1, nullptr);
    g_free(text);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer)
{
    if (!g_announced) {
        g_announced = true;
        std::printf("ready\n");
        std::fflush(stdout);
    }
    return FALSE;
}

}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--out")
            g_options.out = next();
        else if (arg == "--title")
            g_options.title = next();
        else if (arg == "--text")
            g_options.text = next();
        else if (arg == "--select") {
            g_options.select_start = std::atoi(next().c_str());
            g_options.select_end = std::atoi(next().c_str());
        }
    }
    if (g_options.out.empty()) {
        std::fprintf(stderr, "usage: sayo_text_window --out FILE [--title T] [--text T] [--select START END]\n");
        return 2;
    }
    gtk_init(&argc, &argv);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), g_options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_CHAR);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scroll), view);
    gtk_container_add(GTK_CONTAINER(window), scroll);

    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_text_buffer_set_text(buffer, g_options.text.c_str(), -1);
    if (g_options.select_start >= 0) {
        GtkTextIter start, end;
        gtk_text_buffer_get_iter_at_offset(buffer, &start, g_options.select_start);
        gtk_text_buffer_get_iter_at_offset(buffer, &end, g_options.select_end);
        gtk_text_buffer_select_range(buffer, &start, &end);
    } else {
        GtkTextIter end;
        gtk_text_buffer_get_end_iter(buffer, &end);
        gtk_text_buffer_place_cursor(buffer, &end);
    }
    save(buffer);
    // Saved shortly after the typing pauses, as an editor would: a write per key would make
    // this window far slower to take keys than the programs people dictate into.
    g_signal_connect(buffer, "changed", G_CALLBACK(+[](GtkTextBuffer* b, gpointer) {
        if (g_first_change == 0)
            g_first_change = g_get_real_time();
        if (g_save_pending == 0)
            g_save_pending = g_timeout_add(30, +[](gpointer data) -> gboolean {
                g_save_pending = 0;
                save(static_cast<GtkTextBuffer*>(data));
                return G_SOURCE_REMOVE;
            }, b);
    }), nullptr);
    g_signal_connect(view, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
    gtk_window_present(GTK_WINDOW(window));
    gtk_main();
    return 0;
}
