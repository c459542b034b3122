#include "app/desktop_setup.hpp"

#include "app/headless_app.hpp"
#include "commands/local_whisper_commands.hpp"
#include "app_detector/detect.hpp"
#include "audio/warm_host.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "net/http_client.hpp"
#include "output/output_text.hpp"
#include "pipeline/audio_source.hpp"
#include "pipeline/pipeline_handle.hpp"
#include "pipeline/selected_text.hpp"
#include "platform/desktop.hpp"
#include "storage/config_manager.hpp"
#include "stt/prewarm.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

namespace sayo::app {

namespace {

// How long the program must stay idle before the heap's free pages go back to the system.
constexpr std::chrono::seconds rest_quiet_period {5};

std::shared_ptr<pipeline::PipelineHandle> make_pipeline(DesktopApp& app, platform::UiThread& ui)
{
    auto& state = app.mutable_state();
    auto runtime = state.runtime;
    auto desktop = platform::make_desktop(ui);
    pipeline::PipelineServices services;
    services.start_capture = pipeline::microphone_starter();
    services.detect_target_app = [desktop] { return app_detector::detect_target_app(*desktop.foreground); };
    services.capture_selected_text = [desktop] { return pipeline::capture_selected_text(desktop); };
    if (desktop.prepare_input)
        services.prepare_typing = desktop.prepare_input;
    auto* pool = &runtime->blocking_pool();
    services.output_text = [pool, desktop](std::string text, storage::AppConfig config) {
        return output::output_text(*pool, desktop, std::move(text), std::move(config.output_mode));
    };
    auto handle = pipeline::PipelineHandle::create(app, state.http, runtime->executor(), runtime->blocking_pool(), std::move(services));
    return handle;
}

}

bool handle_main_close_request(DesktopApp& app)
{
    auto const& state = app.state();
    // A cache that was never created counts as close-to-tray being off.
    if (!state.close_to_tray || !state.close_to_tray->get())
        return false;
    auto& shell = app.shell();
    // Saving is best effort: with no geometry, an unacceptable one or a store that does not open,
    // the window is still hidden and the close still cancelled.
    if (auto geometry = shell.main_outer_geometry(); geometry && is_acceptable(*geometry) && state.stores) {
        if (auto store = state.stores->open(storage::settings_file_name)) {
            (*store)->set(window_state_key, to_json(*geometry));
            if (auto saved = (*store)->save(); !saved)
                log().warn("The window geometry was not saved: {}", saved.error());
        }
    }
    shell.hide_main();
    app.refresh_tray_labels();
    return true;
}

bool restore_main_geometry(DesktopApp& app)
{
    auto const& stores = app.state().stores;
    if (!stores)
        return false;
    auto store = stores->open(storage::settings_file_name);
    if (!store)
        return false;
    auto record = (*store)->get(window_state_key);
    if (!record)
        return false;
    auto geometry = window_state_from_json(*record);
    // The record comes from a settings file that may have changed since it was written, so it is
    // parsed and checked again instead of being relied on.
    if (!geometry || !is_acceptable(*geometry)) {
        log().debug("Ignoring the stored window geometry {}", record->dump());
        return false;
    }
    app.shell().set_main_geometry(*geometry);
    return true;
}

std::expected<void, std::string> setup_desktop(DesktopApp& app, platform::UiThread& ui)
{
    // Data directory, settings store, ConfigManager with its two caches, the shared HTTP client
    // and both stores on "sayo.db".
    auto& state = app.mutable_state();
    if (auto ready = init_managed_state(state); !ready)
        return ready;
    app.set_rest_trim(RestTrim::create(state.runtime->executor(), rest_quiet_period, give_back_free_heap));
    state.pipeline = make_pipeline(app, ui);
    // Everything the start needs is in the file; the keys are read from the secret store on the
    // blocking pool below, so a keyring asking to be unlocked holds up neither the windows nor a
    // request to quit.
    auto config = state.config->get_without_secrets();

    reconcile_login_item(app.login_item(), config.auto_start);

    if (auto hotkey = install_global_hotkey(app, config); !hotkey)
        return hotkey;
    if (auto tray = install_tray(app, config); !tray)
        return tray;

    auto& shell = app.shell();
    if (shell.main_exists()) {
        shell.on_main_close_request([&app] { return handle_main_close_request(app); });
        restore_main_geometry(app);
        if (!config.start_minimized) {
            shell.show_main();
            shell.focus_main();
        }
    }
    // The menu was built before the window's fate was known: "Show Window" when it stays hidden.
    app.refresh_tray_labels();
    log().info("Sayo от Nolvik started");
    // What the start-up built and dropped (settings, pages, tray) goes back once it is over.
    app.rest_trim()->nudge();

    asio::post(state.runtime->blocking_pool(), [manager = state.config] { manager->get(); });
    commands::load_local_model_at_start(state);
    asio::co_spawn(state.runtime->executor(), stt::prewarm_connections(config, *state.http), asio::detached);
    // The microphone opens at the hotkey without scanning the sound system first.
    audio::keep_audio_host_warm();
    return {};
}

}
