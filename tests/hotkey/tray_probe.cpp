// A small desktop program around the real tray, for the tray's desktop tests and screenshots:
// a GTK main window, the AppIndicator tray with the real menu and actions, and a dictation that
// only changes state. Prints "ready" and every event it emits ("event tray:settings") on stdout;
// SIGUSR1 toggles recording as the hotkey would; the tray's quit item ends it with exit code 0.
//
//   sayo_tray_probe DATA_DIR
#include "app/tray.hpp"
#include "core/runtime.hpp"
#include "hotkey/dictation_control.hpp"
#include "pipeline/pipeline_handle.hpp"
#include "platform/linux/indicator_tray.hpp"
#include "storage/config_manager.hpp"
#include "storage/settings_store.hpp"

#include <atomic>
#include <cstdio>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <iostream>
#include <signal.h>

using namespace sayo;

namespace {

// The AppHandle that the tray and the dictation share. It forwards tooltip and label updates to
// the tray, and its pointer stays null until main has created one, so earlier updates are dropped.
class ProbeApp final : public AppHandle {
public:
    void emit(std::string_view event, nlohmann::ordered_json const& payload) override
    {
        // std::endl flushes each line, so a test reading stdout through a pipe sees the event at
        // once and not when a buffer fills.
        std::cout << "event " << event << ' ' << payload.dump() << std::endl;
    }
    void set_tray_tooltip(std::string const& text) override
    {
        if (tray)
            tray->set_tooltip(text);
    }
    void refresh_tray_labels() override
    {
        if (tray)
            tray->refresh();
    }
    ManagedState const& state() const override { return managed; }

    ManagedState managed;
    std::shared_ptr<app::Tray> tray;
};

// The pipeline's visible side: state, tooltip and tray labels, as the real one announces them.
class ProbeDictation final : public hotkey::DictationControl {
public:
    explicit ProbeDictation(AppHandle& app) : m_app(app) {}
    boost::asio::awaitable<void> start() override
    {
        set(pipeline::PipelineState::Recording);
        // co_return makes this a coroutine: set() runs when the awaitable is run, not when start()
        // is called.
        co_return;
    }
    boost::asio::awaitable<void> stop() override
    {
        set(pipeline::PipelineState::Idle);
        co_return;
    }
    pipeline::PipelineState state() const override { return m_state.load(); }

    void set(pipeline::PipelineState state)
    {
        // The state is stored before the refresh because the tray reads state() to choose the
        // record label; the other order could show the old one.
        m_state = state;
        std::cout << "state " << pipeline::wire_name(state) << std::endl;
        m_app.set_tray_tooltip(pipeline::tray_tooltip(state));
        m_app.refresh_tray_labels();
    }

private:
    AppHandle& m_app;
    // Atomic, so state() can be read on one thread while a coroutine stores a new value on
    // another.
    std::atomic<pipeline::PipelineState> m_state {pipeline::PipelineState::Idle};
};

}

int main(int argc, char** argv)
{
    // Exit codes tell the failures apart: 2 for wrong arguments, 1 for no display or no tray, 0
    // after a normal quit.
    if (argc != 2) {
        std::cerr << "usage: sayo_tray_probe DATA_DIR\n";
        return 2;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "no display\n";
        return 1;
    }
    ProbeApp app;
    auto& s = app.managed;
    s.runtime = std::make_shared<Runtime>(1, 1);
    s.stores = std::make_shared<storage::StoreService>(argv[1]);
    // The lambda holds its own shared_ptr to the store service, which keeps it alive as long as
    // the config manager may open the file.
    s.config = std::make_shared<storage::ConfigManager>([stores = s.stores] { return stores->open(storage::settings_file_name); });
    auto dictation = std::make_shared<ProbeDictation>(app);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Sayo probe main window");
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    // Closing the window only hides it. The callbacks below keep the raw pointer, which would
    // dangle if GTK destroyed the window.
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    gtk_widget_show_all(window);

    // Filled by position: is it visible, show, hide, quit, set auto-hide.
    app::TrayWindows windows {
        [window]() -> std::optional<bool> { return gtk_widget_get_visible(window) != FALSE; },
        [window] {
            gtk_widget_show(window);
            gtk_window_present(GTK_WINDOW(window));
            std::cout << "window shown" << std::endl;
        },
        [window] {
            gtk_widget_hide(window);
            std::cout << "window hidden" << std::endl;
        },
        [] { gtk_main_quit(); },
        [&app](bool enabled) -> std::expected<void, std::string> {
            // Changes one field of the current config and writes it all back, so the other
            // settings survive. The refresh comes after the update so that the menu is rebuilt
            // from the new value.
            auto config = app.managed.config->get();
            config.capsule_auto_hide = enabled;
            auto r = app.managed.config->update(config);
            app.refresh_tray_labels();
            return r;
        },
    };
    auto tray = app::Tray::create(app, [](app::TrayIconEvents events) -> std::expected<std::shared_ptr<app::TrayIcon>, std::string> {
        auto icon = platform::linux_x11::IndicatorTray::create(platform::linux_x11::icon_directory(), std::move(events));
        if (!icon)
            return std::unexpected(icon.error());
        return *icon;
    }, windows, dictation);
    if (!tray) {
        std::cerr << "tray: " << tray.error() << '\n';
        return 1;
    }
    app.tray = *tray;

    // GLib runs this callback from the main loop and not inside the signal handler, so it may
    // print and call GTK. Before this line SIGUSR1 would end the process, so a test must wait for
    // "ready".
    g_unix_signal_add(SIGUSR1, [](gpointer data) -> gboolean {
        auto* d = static_cast<ProbeDictation*>(data);
        d->set(d->state() == pipeline::PipelineState::Recording ? pipeline::PipelineState::Idle : pipeline::PipelineState::Recording);
        return G_SOURCE_CONTINUE;
    }, dictation.get());

    std::cout << "ready" << std::endl;
    // Blocks until the tray's quit callback calls gtk_main_quit.
    gtk_main();
    std::cout << "quit" << std::endl;
    // Clears the pointer ProbeApp checks, so later tooltip and label updates do nothing while the
    // runtime shuts down.
    app.tray.reset();
    s.runtime->shutdown();
    return 0;
}
