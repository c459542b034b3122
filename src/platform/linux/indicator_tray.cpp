#include "platform/linux/indicator_tray.hpp"

#include "core/log.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <system_error>

namespace sayo::platform::linux_x11 {

// Everything GTK: touched only on the GTK thread, kept alive by the queued work that uses it.
struct IndicatorTray::Gtk {
    AppIndicator* indicator {nullptr};
    GtkWidget* menu {nullptr};
    GtkStatusIcon* fallback_icon {nullptr};
    std::string tooltip;
    app::TrayIconEvents events;

    ~Gtk()
    {
        if (indicator) {
            app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(indicator);
        }
        if (menu) {
            gtk_widget_destroy(menu);
            g_object_unref(menu);
        }
    }
};

namespace {

char const* const gtk_key = "sayo-tray";

// A subclass of AppIndicator that keeps the fallback icon, to give it a tooltip and its own
// left-click action. The library's AppIndicator has no tooltip and no activation over D-Bus.
GtkStatusIcon* (*library_fallback)(AppIndicator*) = nullptr;
void (*library_unfallback)(AppIndicator*, GtkStatusIcon*) = nullptr;

IndicatorTray::Gtk* gtk_of(AppIndicator* indicator)
{
    return static_cast<IndicatorTray::Gtk*>(g_object_get_data(G_OBJECT(indicator), gtk_key));
}

void on_fallback_activate(GtkStatusIcon*, gpointer data)
{
    if (auto* gtk = gtk_of(APP_INDICATOR(data)); gtk && gtk->events.activated)
        gtk->events.activated();
}

GtkStatusIcon* make_fallback(AppIndicator* indicator)
{
    GtkStatusIcon* icon = library_fallback(indicator);
    // The library's own left-click handler opens the menu; ours shows the main window.
    g_signal_handlers_disconnect_matched(icon, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
        g_signal_lookup("activate", GTK_TYPE_STATUS_ICON), 0, nullptr, nullptr, indicator);
    g_signal_connect(icon, "activate", G_CALLBACK(on_fallback_activate), indicator);
    if (auto* gtk = gtk_of(indicator)) {
        gtk->fallback_icon = icon;
        // GtkStatusIcon is deprecated in GTK 3, yet it is what the library falls back to.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_tooltip_text(icon, gtk->tooltip.c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    log().debug("Tray: no StatusNotifier host, using an XEmbed icon");
    return icon;
}

void drop_fallback(AppIndicator* indicator, GtkStatusIcon* icon)
{
    if (auto* gtk = gtk_of(indicator))
        gtk->fallback_icon = nullptr;
    library_unfallback(indicator, icon);
}

void class_init(gpointer klass, gpointer)
{
    auto* c = static_cast<AppIndicatorClass*>(klass);
    library_fallback = c->fallback;
    library_unfallback = c->unfallback;
    c->fallback = make_fallback;
    c->unfallback = drop_fallback;
}

GType sayo_indicator_type()
{
    static GType const type = [] {
        GTypeQuery parent;
        g_type_query(APP_INDICATOR_TYPE, &parent);
        return g_type_register_static_simple(APP_INDICATOR_TYPE, "SayoIndicator", parent.class_size, class_init,
            parent.instance_size, nullptr, GTypeFlags {});
    }();
    return type;
}

struct Selection {
    std::weak_ptr<IndicatorTray::Gtk> gtk;
    std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data)
{
    auto const* selection = static_cast<Selection*>(data);
    if (auto gtk = selection->gtk.lock(); gtk && gtk->events.menu_selected)
        gtk->events.menu_selected(selection->id);
}

void free_selection(gpointer data, GClosure*)
{
    delete static_cast<Selection*>(data);
}

gboolean run_work(gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_work(gpointer data)
{
    delete static_cast<std::function<void()>*>(data);
}

}

std::filesystem::path icon_directory()
{
    if (char const* dir = std::getenv("SAYO_ICON_DIR"); dir && *dir)
        return dir;
    // An installed sayo (PREFIX/bin/sayo) takes the icons installed with it in PREFIX/share/icons,
    // wherever the tree was unpacked; one run from the build tree takes those the build rendered.
    std::error_code ec;
    if (auto const exe = std::filesystem::read_symlink("/proc/self/exe", ec); !ec) {
        auto installed = exe.parent_path().parent_path() / "share" / "icons";
        if (std::filesystem::exists(installed / "hicolor" / "48x48" / "apps" / "sayo.png", ec))
            return installed;
    }
    return SAYO_ICON_DIR;
}

std::expected<void, std::string> install_window_icon(std::filesystem::path const& icon_dir)
{
    auto* theme = gtk_icon_theme_get_default();
    gtk_icon_theme_append_search_path(theme, icon_dir.c_str());
    if (!gtk_icon_theme_has_icon(theme, "sayo"))
        return std::unexpected("default window icon missing");
    gtk_window_set_default_icon_name("sayo");
    return {};
}

std::expected<std::shared_ptr<IndicatorTray>, std::string> IndicatorTray::create(std::filesystem::path const& icon_dir, app::TrayIconEvents events)
{
    if (!std::filesystem::exists(icon_dir / "hicolor"))
        return std::unexpected("the tray icons are missing from " + icon_dir.string());
    auto gtk = std::make_shared<Gtk>();
    gtk->events = std::move(events);
    auto const dir = icon_dir.string();
    gtk->indicator = APP_INDICATOR(g_object_new(sayo_indicator_type(), "id", "sayo", "category", "ApplicationStatus",
        "icon-name", "sayo", "icon-theme-path", dir.c_str(), nullptr));
    if (!gtk->indicator)
        return std::unexpected("cannot create the tray indicator");
    // The fallback icon looks its image up in the default icon theme.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), dir.c_str());
    g_object_set_data(G_OBJECT(gtk->indicator), gtk_key, gtk.get());
    app_indicator_set_title(gtk->indicator, "Sayo от Nolvik");
    std::shared_ptr<IndicatorTray> tray(new IndicatorTray());
    tray->m_gtk = std::move(gtk);
    // A menu must exist before the indicator shows; the application sets its own at once.
    tray->set_menu({});
    app_indicator_set_status(tray->m_gtk->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

IndicatorTray::~IndicatorTray()
{
    // The GTK objects go on the GTK thread.
    on_gtk_thread([gtk = std::move(m_gtk)]() mutable { gtk.reset(); });
}

void IndicatorTray::on_gtk_thread(std::function<void()> work)
{
    if (g_main_context_is_owner(g_main_context_default())) {
        work();
        return;
    }
    post(std::move(work));
}

void IndicatorTray::post(std::function<void()> work)
{
    g_idle_add_full(G_PRIORITY_DEFAULT, run_work, new std::function<void()>(std::move(work)), free_work);
}

void IndicatorTray::set_menu(std::vector<app::TrayMenuEntry> entries)
{
    on_gtk_thread([gtk = m_gtk, entries = std::move(entries)] {
        // A new menu each time: the exported dbusmenu layout and the fallback's popup both follow
        // the replacement, where relabelling items in place is not always sent on.
        GtkWidget* menu = gtk_menu_new();
        for (auto const& entry : entries) {
            GtkWidget* item = entry.is_separator() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.label.c_str());
            if (!entry.is_separator())
                g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), new Selection {gtk, entry.id}, free_selection, GConnectFlags {});
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        gtk_widget_show_all(menu);
        app_indicator_set_menu(gtk->indicator, GTK_MENU(menu));
        // The indicator has let go of the old menu. A menu lives on its own toplevel until
        // destroyed; that waits for the next turn, as the old menu may be the one whose item is
        // being activated right now.
        if (gtk->menu) {
            g_idle_add([](gpointer old) -> gboolean {
                gtk_widget_destroy(GTK_WIDGET(old));
                g_object_unref(old);
                return G_SOURCE_REMOVE;
            }, gtk->menu);
        }
        gtk->menu = GTK_WIDGET(g_object_ref_sink(menu));
    });
}

void IndicatorTray::set_tooltip(std::string text)
{
    on_gtk_thread([gtk = m_gtk, text = std::move(text)] {
        gtk->tooltip = text;
        app_indicator_set_title(gtk->indicator, text.c_str());
        if (gtk->fallback_icon) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_status_icon_set_tooltip_text(gtk->fallback_icon, text.c_str());
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
    });
}

void IndicatorTray::set_image(app::TrayImage image)
{
    on_gtk_thread([gtk = m_gtk, image] {
        bool const recording = image == app::TrayImage::Recording;
        app_indicator_set_icon_full(gtk->indicator, recording ? "sayo-recording" : "sayo",
            recording ? "Sayo: recording" : "Sayo");
    });
}

}
