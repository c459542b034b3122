// A bare two-window WebKitGTK program, the baseline of the memory benchmark: two GTK windows,
// the second view related to the first, each showing a small page. With --tuned it applies the
// desktop application's memory settings (document-viewer cache model, no GPU compositing,
// no DMA-BUF renderer); with --hidden both windows stay unmapped; with --pressure MB the web
// process gets WebKit's memory-pressure settings with that limit (conservative at a third, strict
// at half of it, polled every second).
#include <cstdlib>
#include <cstring>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv)
{
    bool tuned = false;
    bool hidden = false;
    int pressure = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pressure") == 0 && i + 1 < argc)
            pressure = std::atoi(argv[++i]);
        tuned |= std::strcmp(argv[i], "--tuned") == 0;
        hidden |= std::strcmp(argv[i], "--hidden") == 0;
    }
    if (tuned)
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    if (!gtk_init_check(&argc, &argv))
        return 1;
    if (pressure > 0) {
        auto* limits = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(limits, pressure);
        webkit_memory_pressure_settings_set_conservative_threshold(limits, 0.33);
        webkit_memory_pressure_settings_set_strict_threshold(limits, 0.5);
        webkit_memory_pressure_settings_set_poll_interval(limits, 1.0);
        webkit_website_data_manager_set_memory_pressure_settings(limits);
        webkit_memory_pressure_settings_free(limits);
    }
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
