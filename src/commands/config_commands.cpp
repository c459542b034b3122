/*
 * Serves the pages' reads and writes of the stored settings, the separate switches and the own
 * server's key. The asynchronous commands share one shape: decode the arguments, check that a
 * configuration manager exists, then do the manager's work through on_blocking_pool and turn its
 * result into JSON or an error text. update_config is the path for a whole record: it refreshes
 * the in-memory caches, saves, compares the kept record with the earlier one through config_patch,
 * and announces the differences. Writers without a value to report answer JSON null.
 */
#include "commands/config_commands.hpp"

#include "commands/args.hpp"
#include "core/utf8.hpp"
#include "net/endpoints.hpp"
#include "pipeline/events.hpp"
#include "storage/config_manager.hpp"

namespace sayo::commands {

// Other settings may differ without showing up here. If only max_recording_seconds goes from 60 to
// 120, the result is {"max_recording_seconds": 120}; if none of the three fields differs it is an
// empty object, which update_config takes as nothing to announce.
Json config_patch(storage::AppConfig const& old_config, storage::AppConfig const& new_config)
{
    auto patch = Json::object();
    if (new_config.capsule_auto_hide != old_config.capsule_auto_hide)
        patch["capsule_auto_hide"] = new_config.capsule_auto_hide;
    if (new_config.max_recording_seconds != old_config.max_recording_seconds)
        patch["max_recording_seconds"] = new_config.max_recording_seconds;
    if (new_config.ui_language != old_config.ui_language)
        patch["ui_language"] = new_config.ui_language;
    return patch;
}

std::expected<void, std::string> update_config(AppHandle& app, storage::AppConfig config)
{
    auto const& state = app.state();
    auto manager = managed(state.config, "update_config", "the configuration manager");
    if (!manager)
        return std::unexpected(manager.error());

    // This copy has to be taken before the update, since the manager's record is the only source
    // of the old values.
    auto const before = (*manager)->get();
    // Both caches are optional and are skipped when the process has none. They read from config,
    // so they must come before the save, which moves config away.
    if (state.hotkey_mode)
        state.hotkey_mode->set(config.hotkey_mode);
    if (state.close_to_tray)
        state.close_to_tray->set(config.close_to_tray);
    if (auto saved = (*manager)->update(std::move(config)); !saved)
        return saved;
    // Against the record as kept: a value the manager pins is not announced as changed.
    auto patch = config_patch(before, (*manager)->get());
    if (!patch.empty()) {
        // Only these two settings touch the tray: a patch with max_recording_seconds alone is
        // emitted without a relabel.
        bool relabel = patch.contains("ui_language") || patch.contains("capsule_auto_hide");
        app.emit(pipeline::event::config_patch, patch);
        if (relabel)
            app.refresh_tray_labels();
    }
    return {};
}

boost::asio::awaitable<CommandResult> get_config_command(AppHandle& app, Json)
{
    // The missing manager is reported before any work is queued. The lambda below takes a bare
    // pointer, so the application state must keep the manager alive until the task ends.
    auto manager = managed(app.state().config, "get_config", "the configuration manager");
    if (!manager)
        co_return std::unexpected(manager.error());
    // The first read may load the file; later ones are memory copies.
    auto task = on_blocking_pool(app, [m = *manager]() -> CommandResult { return storage::to_json(m->get()); });
    co_return co_await std::move(task);
}

boost::asio::awaitable<CommandResult> update_config_command(AppHandle& app, Json args)
{
    // Args only refers to the JSON it decodes, which works here because args lives in this
    // coroutine's frame.
    auto config = Args("update_config", args).config("config");
    if (!config)
        co_return std::unexpected(config.error());
    // The lambda is mutable so that the record can be moved on into update_config; it is therefore
    // good for a single call. With a runtime, the save, the event and the tray refresh all happen
    // on a pool thread.
    auto task = on_blocking_pool(app, [&app, c = std::move(*config)]() mutable -> CommandResult {
        if (auto r = update_config(app, std::move(c)); !r)
            return std::unexpected(r.error());
        return Json(nullptr);
    });
    co_return co_await std::move(task);
}

boost::asio::awaitable<CommandResult> get_own_services_command(AppHandle& app, Json)
{
    auto manager = managed(app.state().config, "get_own_services", "the configuration manager");
    if (!manager)
        co_return std::unexpected(manager.error());
    auto task = on_blocking_pool(app, [m = *manager]() -> CommandResult { return Json(m->own_services()); });
    co_return co_await std::move(task);
}

boost::asio::awaitable<CommandResult> set_own_services_command(AppHandle& app, Json args)
{
    // Arguments are decoded before the manager is looked up, so a call that is wrong in both ways
    // reports the argument.
    auto enabled = Args("set_own_services", args).boolean("enabled");
    if (!enabled)
        co_return std::unexpected(enabled.error());
    auto manager = managed(app.state().config, "set_own_services", "the configuration manager");
    if (!manager)
        co_return std::unexpected(manager.error());
    auto task = on_blocking_pool(app, [m = *manager, enabled = *enabled]() -> CommandResult {
        if (auto r = m->set_own_services(enabled); !r)
            return std::unexpected(r.error());
        return Json(nullptr);
    });
    co_return co_await std::move(task);
}

boost::asio::awaitable<CommandResult> get_capsule_show_words_command(AppHandle& app, Json)
{
    auto manager = managed(app.state().config, "get_capsule_show_words", "the configuration manager");
    if (!manager)
        co_return std::unexpected(manager.error());
    auto task = on_blocking_pool(app, [m = *manager]() -> CommandResult { return Json(m->capsule_show_words()); });
    co_return co_await std::move(task);
}

boost::asio::awaitable<CommandResult> set_capsule_show_words_command(AppHandle& app, Json args)
{
    auto enabled = Args("set_capsule_show_words", args).boolean("enabled");
    if (!enabled)
        co_return std::unexpected(enabled.error());
    auto manager = managed(app.state().config, "set_capsule_show_words", "the configuration manager");
    if (!manager)
        co_return std::unexpected(manager.error());
    auto task = on_blocking_pool(app, [&app, m = *manager, enabled = *enabled]() -> CommandResult {
        // Read before the write to tell a real change from a repeat: setting true when it is
        // already true still goes to the manager, but emits no event.
        bool const before = m->capsule_show_words();
        if (auto r = m->set_capsule_show_words(enabled); !r)
            return std::unexpected(r.error());
        // Both windows follow the switch; the capsule is the one that shows the words.
        if (before != enabled)
            app.emit(pipeline::event::capsule_show_words, Json {{"enabled", enabled}});
        return Json(nullptr);
    });
    co_return co_await std::move(task);
}

boost::asio::awaitable<CommandResult> get_own_server_key_command(AppHandle& app, Json)
{
    auto manager = managed(app.state().config, "get_own_server_key", "the configuration manager");
    if (!manager)
        co_return std::unexpected(manager.error());
    // The first read may load the file and ask the secret store.
    auto task = on_blocking_pool(app, [m = *manager]() -> CommandResult { return Json(m->own_server_key()); });
    co_return co_await std::move(task);
}

boost::asio::awaitable<CommandResult> get_key_storage_command(AppHandle& app, Json)
{
    auto manager = managed(app.state().config, "get_key_storage", "the configuration manager");
    if (!manager)
        co_return std::unexpected(manager.error());
    // The record is loaded first (keys are read from the secret store then), so that the answer
    // says what this run found, not what it would try.
    auto task = on_blocking_pool(app, [m = *manager]() -> CommandResult {
        (void)m->get();
        // The place is asked for only after the load above; the other order could answer before
        // the secret store had been tried.
        auto const place = m->key_place();
        bool const keyring = place.kind == storage::ConfigManager::KeyPlace::Kind::SecretStore;
        // An empty reason becomes null, so a page can test for a failure directly. The text comes
        // from outside the program, and the JSON library throws on invalid UTF-8 when it
        // serialises strictly, hence the conversion.
        return Json {{"place", keyring ? "keyring" : "settings_file"}, {"detail", place.why.empty() ? Json(nullptr) : Json(text::valid_utf8(place.why))}};
    });
    co_return co_await std::move(task);
}

boost::asio::awaitable<CommandResult> set_own_server_key_command(AppHandle& app, Json args)
{
    auto key = Args("set_own_server_key", args).text("key");
    if (!key)
        co_return std::unexpected(key.error());
    auto manager = managed(app.state().config, "set_own_server_key", "the configuration manager");
    if (!manager)
        co_return std::unexpected(manager.error());
    // mutable lets the key be moved into the manager instead of copied, so this lambda too serves
    // one call.
    auto task = on_blocking_pool(app, [m = *manager, k = std::move(*key)]() mutable -> CommandResult {
        if (auto r = m->set_own_server_key(std::move(k)); !r)
            return std::unexpected(r.error());
        return Json(nullptr);
    });
    co_return co_await std::move(task);
}

// Synchronous because it touches neither the manager nor a file; it needs no part of the
// application state and has no error path.
CommandResult get_vendor_endpoint_command(AppHandle&, Json const&)
{
    return Json {{"base_url", net::endpoints::vendor_cloud_base_url()}, {"model", storage::vendor_cloud_model}};
}

}
