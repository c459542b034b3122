/*
 * Runs the local speech model's settings, loading and download. Commands decode and look up
 * services first, then do the file, model and network work on the blocking pool. Two process-wide
 * atomics tie the download commands together: one is the claim on the single download, the other
 * carries a cancel to the running job. A marker file links one start of the program to the next,
 * so a load that ended the process is not repeated. Both a finished download and a new choice of
 * model go through the configuration manager, which the loads by hand and at start read again.
 */
#include "commands/local_whisper_commands.hpp"

#include "commands/args.hpp"
#include "core/log.hpp"
#include "core/path_text.hpp"
#include "core/runtime.hpp"
#include "storage/config_manager.hpp"
#include "storage/settings_store.hpp"
#include "stt/local_whisper_engine.hpp"
#include "stt/model_download.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

namespace sayo::commands {

namespace {

// One download at a time in the process; the cancel flag belongs to the running one.
std::atomic<bool> g_downloading {false};
// Cleared when a new download claims the slot, not when one ends.
std::atomic<bool> g_cancel_download {false};

// Written before the model is loaded at start and removed after: found at the next start, it
// says that start ended inside the load (whisper.cpp took the process down), and the model is not
// loaded at start again until it is chosen anew or loaded by hand.
std::filesystem::path start_load_marker(std::filesystem::path const& data_dir)
{
    return data_dir / "local-model-loading";
}

// Called after a load that succeeded. Without stores there is no marker to look for, and the
// removal error is dropped because a missing marker is the usual case.
void clear_start_load_marker(std::shared_ptr<storage::StoreService> const& stores)
{
    if (!stores)
        return;
    std::error_code error;
    std::filesystem::remove(start_load_marker(stores->data_dir()), error);
}

// count() drops the unit, so the duration type of load_time has to match the Ms in the key.
Json status_json(stt::LocalModelStatus const& status)
{
    return Json {{"loaded", status.loaded}, {"model", utf8_of(status.model)}, {"memoryBytes", status.memory_bytes},
        {"loadTimeMs", status.load_time.count()}};
}

// Decodes in order and reports the first bad argument only. An empty model is let through, and
// whether the file exists is left to the pool job, since that asks the disk.
std::expected<storage::LocalWhisperSettings, std::string> settings_arg(Json const& args)
{
    Args a("set_local_whisper", args);
    auto model = a.text("model");
    if (!model)
        return std::unexpected(model.error());
    auto idle = a.u32("idleUnloadSeconds");
    if (!idle)
        return std::unexpected(idle.error());
    // Strictly greater, so the maximum itself is accepted.
    if (*idle > storage::max_idle_unload_seconds)
        return std::unexpected(fmt::format("set_local_whisper: `idleUnloadSeconds` is {}, more than a week ({})", *idle, storage::max_idle_unload_seconds));
    auto at_start = a.boolean("loadAtStart");
    if (!at_start)
        return std::unexpected(at_start.error());
    return storage::LocalWhisperSettings {*model, *idle, *at_start};
}

}

boost::asio::awaitable<CommandResult> get_local_whisper_command(AppHandle& app, Json)
{
    auto manager = managed(app.state().config, "get_local_whisper", "the configuration manager");
    if (!manager)
        co_return std::unexpected(manager.error());
    auto stores = managed(app.state().stores, "get_local_whisper", "the settings store");
    if (!stores)
        co_return std::unexpected(stores.error());
    // The engine may be null here, unlike in load_local_model: the settings and the catalogue are
    // still answered, with a default status.
    auto engine = app.state().local_whisper;
    auto task = on_blocking_pool(app, [m = *manager, dir = (*stores)->data_dir(), engine]() -> CommandResult {
        auto const settings = m->local_whisper();
        auto const models = stt::models_dir(dir);
        Json catalogue = Json::array();
        for (auto const& model : stt::model_catalogue()) {
            auto const path = models / stt::model_file_name(model);
            // With an error code the query does not throw; a path that cannot be examined counts
            // as not downloaded. The size beside it is the catalogue's figure, not one measured on
            // disk.
            std::error_code error;
            catalogue.push_back(Json {{"id", model.id}, {"englishOnly", model.english_only}, {"size", model.size}, {"path", utf8_of(path)},
                {"downloaded", std::filesystem::is_regular_file(path, error)}});
        }
        return Json {{"available", stt::local_whisper_available()},
            {"settings", Json {{"model", settings.model}, {"idleUnloadSeconds", settings.idle_unload_seconds}, {"loadAtStart", settings.load_at_start}}},
            {"status", status_json(engine ? engine->status() : stt::LocalModelStatus {})}, {"modelsDir", utf8_of(models)},
            {"catalogue", std::move(catalogue)}};
    });
    co_return co_await std::move(task);
}

boost::asio::awaitable<CommandResult> set_local_whisper_command(AppHandle& app, Json args)
{
    auto settings = settings_arg(args);
    if (!settings)
        co_return std::unexpected(settings.error());
    auto manager = managed(app.state().config, "set_local_whisper", "the configuration manager");
    if (!manager)
        co_return std::unexpected(manager.error());
    // Optional here too: without an engine the settings are stored and nothing is loaded.
    auto engine = app.state().local_whisper;
    auto task = on_blocking_pool(app, [m = *manager, engine, stores = app.state().stores, s = *settings]() -> CommandResult {
        std::error_code error;
        // An empty model skips the file check, so the choice can be cleared.
        if (!s.model.empty() && !std::filesystem::is_regular_file(path_from_utf8(s.model), error))
            return std::unexpected(fmt::format("set_local_whisper: the model file {} does not exist", s.model));
        // Stored before the load. If the load then fails, the command answers with an error but
        // the new settings stay.
        if (auto stored = m->set_local_whisper(s); !stored)
            return std::unexpected(stored.error());
        if (engine) {
            engine->set_idle_unload(std::chrono::seconds(s.idle_unload_seconds));
            if (s.load_at_start && !s.model.empty()) {
                if (auto loaded = engine->load(path_from_utf8(s.model)); !loaded)
                    return std::unexpected(loaded.error().display());
                // Reached only when the load returned with success. A marker left by an earlier
                // start goes away, so the next start tries this model again.
                clear_start_load_marker(stores);
            }
        }
        return Json(nullptr);
    });
    co_return co_await std::move(task);
}

// Loads the model the configuration names, whatever loadAtStart says, and answers with the status
// read after the load, so the memory and time are those of this model.
boost::asio::awaitable<CommandResult> load_local_model_command(AppHandle& app, Json)
{
    auto manager = managed(app.state().config, "load_local_model", "the configuration manager");
    if (!manager)
        co_return std::unexpected(manager.error());
    auto engine = managed(app.state().local_whisper, "load_local_model", "the local speech engine");
    if (!engine)
        co_return std::unexpected(engine.error());
    auto task = on_blocking_pool(app, [m = *manager, e = *engine, stores = app.state().stores]() -> CommandResult {
        if (auto loaded = e->load(path_from_utf8(m->local_whisper().model)); !loaded)
            return std::unexpected(loaded.error().display());
        clear_start_load_marker(stores);
        return status_json(e->status());
    });
    co_return co_await std::move(task);
}

namespace {

// The download's claim on the one slot of the process; frees it however the task ends (or when
// it never runs).
struct DownloadSlot {
    bool held {false};
    DownloadSlot() = default;
    explicit DownloadSlot(bool h) : held(h) {}
    // The source gives up its claim. Without the exchange, the temporary made in
    // download_local_model_command would free the slot in its destructor while the download still
    // runs.
    DownloadSlot(DownloadSlot&& other) noexcept : held(std::exchange(other.held, false)) {}
    DownloadSlot& operator=(DownloadSlot&&) = delete;
    ~DownloadSlot()
    {
        if (held)
            g_downloading = false;
    }
};

// The slot is a parameter so that it lives in the coroutine's frame: it is released when the frame
// is destroyed, after the job has answered or without the coroutine ever having started. The
// manager and the catalogue model are plain pointers and must outlive the job.
boost::asio::awaitable<CommandResult> run_download(AppHandle& app, storage::ConfigManager* manager,
    std::filesystem::path data_dir, stt::CatalogueModel const* model, DownloadSlot slot)
{
    auto task = on_blocking_pool(app, [&app, runtime = app.state().runtime.get(), m = manager, dir = std::move(data_dir), model]() -> CommandResult {
        stt::DownloadRequest request;
        request.url = stt::model_url(*model);
        // The same directory and file name that get_local_whisper looks at, so a finished download
        // shows up there as downloaded.
        request.destination = stt::models_dir(dir) / stt::model_file_name(*model);
        request.sha1 = model->sha1;
        request.expected_size = model->size;
        // The user's Cancel, or the process quitting: Runtime::shutdown stops the io context before
        // it joins the pool this runs on.
        request.cancelled = [runtime] { return g_cancel_download.load() || (runtime && runtime->io().stopped()); };
        // The id is captured by value for the events. An unknown total is sent as null, not as 0.
        request.on_progress = [&app, id = model->id](stt::DownloadProgress const& p) {
            app.emit(local_model_download_event,
                Json {{"id", id}, {"received", p.received}, {"total", p.total ? Json(*p.total) : Json(nullptr)}});
        };
        auto done = stt::download_model(request);
        if (!done)
            return std::unexpected(done.error().display());
        // Read after the download, which can take long: an idle time or loadAtStart changed
        // meanwhile is kept, and only the model is replaced.
        auto settings = m->local_whisper();
        settings.model = utf8_of(*done);
        if (auto stored = m->set_local_whisper(settings); !stored)
            return std::unexpected(stored.error());
        return Json {{"path", utf8_of(*done)}};
    });
    auto result = co_await std::move(task);
    (void)slot;
    co_return result;
}

// Lets a function that is not a coroutine return an awaitable holding a ready answer. The value is
// taken by copy or move, so it lives in the frame until awaited.
template<typename T>
boost::asio::awaitable<CommandResult> answer(T value)
{
    co_return CommandResult(std::move(value));
}

}

// Not a coroutine: this part runs in the dispatch, in the order the commands came, so a Cancel
// sent right after it finds the download's flag already reset and its cancel counts.
boost::asio::awaitable<CommandResult> download_local_model_command(AppHandle& app, Json args)
{
    auto id = Args("download_local_model", args).text("id");
    if (!id)
        return answer(std::unexpected(id.error()));
    auto const* model = stt::find_catalogue_model(*id);
    if (!model)
        return answer(std::unexpected(fmt::format("download_local_model: there is no model \"{}\" (tiny, base or small, with or without .en)", *id)));
    auto manager = managed(app.state().config, "download_local_model", "the configuration manager");
    if (!manager)
        return answer(std::unexpected(manager.error()));
    auto stores = managed(app.state().stores, "download_local_model", "the settings store");
    if (!stores)
        return answer(std::unexpected(stores.error()));
    // The exchange tests and claims in one step: an old value of false means this call got the
    // slot, true means another download holds it and nothing has changed. It comes after the other
    // checks, so none of their early returns can leave the slot taken.
    if (g_downloading.exchange(true))
        return answer(std::unexpected(std::string("download_local_model: a model is being downloaded already")));
    // Only after the claim. Done earlier, a second request that is then refused would wipe out a
    // cancel meant for the running download.
    g_cancel_download = false;
    return run_download(app, *manager, (*stores)->data_dir(), model, DownloadSlot(true));
}

// Raises the flag and answers at once, without waiting for the download to stop. The job learns of
// it through its cancelled callback.
CommandResult cancel_local_model_download_command(AppHandle&, Json const&)
{
    g_cancel_download = true;
    return Json(nullptr);
}

// Returns without waiting for the load, and its failures go to the log, as there is no caller to
// answer. Missing stores do not prevent the load; it then runs without a marker.
void load_local_model_at_start(ManagedState const& state)
{
    if (!state.runtime || !state.config || !state.local_whisper)
        return;
    boost::asio::post(state.runtime->blocking_pool(), [config = state.config, engine = state.local_whisper, stores = state.stores] {
        auto const settings = config->local_whisper();
        // The provider counts as well: with another one selected, the model is not loaded ahead
        // even if loadAtStart is set.
        if (!settings.load_at_start || settings.model.empty() || config->get_without_secrets().stt_provider != "local-whisper")
            return;
        std::optional<std::filesystem::path> marker;
        if (stores) {
            marker = start_load_marker(stores->data_dir());
            std::ifstream previous(*marker, std::ios::binary);
            std::string const left_by(std::istreambuf_iterator<char>(previous), {});
            // Reading through the buffer iterators leaves the stream's state alone, so `previous`
            // still tells whether the marker could be opened. The contents must equal the chosen
            // model: a marker left for one model does not hold back another, and is overwritten
            // below.
            if (previous && left_by == settings.model) {
                log().warn("the local speech model {} is not loaded at start: the last start ended while loading it (choose it again or "
                           "load it in the settings to try again)", settings.model);
                // The marker stays on disk, so later starts skip this model too.
                return;
            }
            // The temporary stream is closed at the end of this statement, so the marker is
            // written out before the load begins.
            std::ofstream(*marker, std::ios::binary | std::ios::trunc) << settings.model;
        }
        if (auto loaded = engine->load(path_from_utf8(settings.model)); !loaded)
            log().warn("the local speech model was not loaded at start: {}", loaded.error().display());
        // Removed whether the load succeeded or returned an error. Only a process that ends inside
        // load() leaves it, so an ordinary failure is tried again at the next start.
        if (marker) {
            std::error_code error;
            std::filesystem::remove(*marker, error);
        }
    });
}

}
