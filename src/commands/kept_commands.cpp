/*
 * Lists, retries and deletes kept recordings, and reads or writes their limits. Arguments are
 * checked before a service is looked up, so a malformed request fails without touching the store.
 * Work on the recordings directory and the settings file runs on the blocking pool, while the
 * retry is awaited as a coroutine of its own. Failures come back as the error side of the result.
 */
#include "commands/kept_commands.hpp"

#include "commands/args.hpp"
#include "core/runtime.hpp"
#include "recordings/kept_store.hpp"
#include "recordings/retry.hpp"
#include "storage/config_manager.hpp"

#include <fmt/format.h>
#include <tuple>

namespace sayo::commands {

namespace {

// The four commands that look up the stores pass this one name to managed().
constexpr std::string_view store_service = "the settings store";

// The `id` argument, refused unless it has the exact form the store gives its recordings: it
// becomes a file name, so nothing else may get as far as the file system.
std::expected<std::string, std::string> recording_id(std::string_view command, Json const& args)
{
    auto id = Args(command, args).text("id");
    // The decoder's own error goes back unchanged.
    if (!id)
        return id;
    if (!recordings::is_kept_recording_id(*id))
        return std::unexpected(fmt::format("invalid args `id` for command `{}`: not a kept recording id (expected the form YYYYMMDD-HHMMSS-mmm-xxxxxx)", command));
    return id;
}

}

boost::asio::awaitable<CommandResult> get_kept_recordings_command(AppHandle& app, Json)
{
    auto stores = managed(app.state().stores, "get_kept_recordings", store_service);
    if (!stores)
        co_return std::unexpected(stores.error());
    // The job gets its own copy of the directory and builds the KeptStore on the pool thread, so
    // no store object is shared between threads.
    auto task = on_blocking_pool(app, [dir = (*stores)->data_dir()]() -> CommandResult {
        auto listed = recordings::KeptStore(dir).list();
        if (!listed)
            return std::unexpected(listed.error());
        auto out = Json::array();
        for (auto const& recording : *listed)
            out.push_back(recordings::to_json(recording));
        return out;
    });
    co_return co_await std::move(task);
}

boost::asio::awaitable<CommandResult> retry_kept_recording_command(AppHandle& app, Json args)
{
    auto id = recording_id("retry_kept_recording", args);
    if (!id)
        co_return std::unexpected(id.error());
    // The retry takes the app itself and is not wrapped in a pool job here. The id has passed the
    // form check by now.
    auto retrying = recordings::retry_kept_recording(app, std::move(*id));
    auto retried = co_await std::move(retrying);
    if (!retried)
        co_return std::unexpected(retried.error());
    // The page gets the text alone, not the whole retry result.
    co_return Json(retried->text);
}

boost::asio::awaitable<CommandResult> delete_kept_recording_command(AppHandle& app, Json args)
{
    auto id = recording_id("delete_kept_recording", args);
    if (!id)
        co_return std::unexpected(id.error());
    auto stores = managed(app.state().stores, "delete_kept_recording", store_service);
    if (!stores)
        co_return std::unexpected(stores.error());
    auto task = on_blocking_pool(app, [dir = (*stores)->data_dir(), id = *id]() -> CommandResult {
        if (auto removed = recordings::KeptStore(dir).remove(id); !removed)
            return std::unexpected(removed.error());
        return Json(nullptr);
    });
    co_return co_await std::move(task);
}

boost::asio::awaitable<CommandResult> get_kept_recording_limits_command(AppHandle& app, Json)
{
    auto stores = managed(app.state().stores, "get_kept_recording_limits", store_service);
    if (!stores)
        co_return std::unexpected(stores.error());
    auto task = on_blocking_pool(app, [s = *stores]() -> CommandResult {
        // The limits live in the settings file, so opening it can fail; that error gets a prefix
        // to tell it from the errors of the arguments.
        auto settings = s->open(storage::settings_file_name);
        if (!settings)
            return std::unexpected(fmt::format("Failed to open store: {}", settings.error()));
        return recordings::to_json(recordings::read_kept_limits(**settings));
    });
    co_return co_await std::move(task);
}

boost::asio::awaitable<CommandResult> set_kept_recording_limits_command(AppHandle& app, Json args)
{
    Args decode("set_kept_recording_limits", args);
    auto count = decode.u32("maxCount");
    if (!count)
        co_return std::unexpected(count.error());
    auto megabytes = decode.u32("maxMegabytes");
    if (!megabytes)
        co_return std::unexpected(megabytes.error());
    using Limits = recordings::KeptLimits;
    // One inclusive range check serves both limits, in this order: when both are wrong, only
    // maxCount is reported. Zero is refused, so a maxCount of 0 ends here, while 1 and the maximum
    // itself pass. Nothing has been opened or written yet.
    for (auto [name, value, max] : {std::tuple {"maxCount", *count, Limits::count_range_max}, {"maxMegabytes", *megabytes, Limits::megabytes_range_max}})
        if (value < 1 || value > max)
            co_return std::unexpected(fmt::format("invalid args `{}` for command `set_kept_recording_limits`: {} is not from 1 to {}", name, value, max));
    auto stores = managed(app.state().stores, "set_kept_recording_limits", store_service);
    if (!stores)
        co_return std::unexpected(stores.error());
    // The braces fill Limits by position, so the count must stay before the megabytes. Both travel
    // as one value and are written in one call.
    auto task = on_blocking_pool(app, [s = *stores, limits = Limits {*count, *megabytes}]() -> CommandResult {
        auto settings = s->open(storage::settings_file_name);
        if (!settings)
            return std::unexpected(fmt::format("Failed to open store: {}", settings.error()));
        if (auto written = recordings::write_kept_limits(**settings, limits); !written)
            return std::unexpected(written.error());
        return Json(nullptr);
    });
    co_return co_await std::move(task);
}

}
