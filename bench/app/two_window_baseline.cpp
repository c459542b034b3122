// A bare two-window WebKitGTK program, the baseline of the memory benchmark: two GTK windows,
// the second view related to the first, each showing a small page. With --tuned it applies the
// desktop application's memory settings (document-viewer cache model, no GPU compositing,
// no DMA-BUF renderer); with --hidden both windows stay unmapped.
#include <cstring>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv)
{
    bool tuned = false;
    bool hidden = false;
    for (int i = 1; i < argc; ++i) {
        tuned |= std::strcmp(argv[i], "--tuned") == 0;
        hidden |= std::strcmp(argv[i], "--hidden") == 0;
    }
    if (tuned)
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    if (!gtk_init_check(&argc, &argv))
        return 1;
    auto* context = webkit_web_context_new();
    auto* settings = webkit_settings_new();
    if (tuned) {
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    auto* first = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    auto* second = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, nullptr));
    char const* page = "<!doctype html><title>baseline</title><body><h1>Baseline</h1><p>Two windows, one web process.</p></body>";
    int sizes[2][2] = {{900, 700}, {80, 80}};
    WebKitWebView* views[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), sizes[i][0], sizes[i][1]);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(views[i]));
        gtk_widget_show(GTK_WIDGET(views[i]));
        webkit_web_view_load_html(views[i], page, "about:blank");
        if (!hidden)
            gtk_widget_show(window);
        else
            gtk_widget_realize(window);
    }
    g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    gtk_main();
    return 0;
}
