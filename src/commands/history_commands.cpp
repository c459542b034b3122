/*
 * Each command looks up the history store first and ends with an error text if that fails, before
 * anything is queued. The store call itself then runs on the blocking pool while the coroutine
 * awaits it, and its error is passed on unchanged.
 */
#include "commands/history_commands.hpp"

#include "commands/args.hpp"
#include "storage/history_store.hpp"

namespace sayo::commands {

boost::asio::awaitable<CommandResult> get_history_command(AppHandle& app, Json args)
{
    Args decode("get_history", args);
    // Arguments are decoded in order, so when both are bad only the error for the limit is
    // reported.
    auto limit = decode.u32("limit");
    if (!limit)
        co_return std::unexpected(limit.error());
    auto offset = decode.u32("offset");
    if (!offset)
        co_return std::unexpected(offset.error());
    auto store = managed(app.state().history, "get_history", "the history store");
    if (!store)
        co_return std::unexpected(store.error());
    // The job holds its own copies of the store handle and both numbers, not references to this
    // coroutine's locals.
    auto task = on_blocking_pool(app, [s = *store, limit = *limit, offset = *offset]() -> CommandResult {
        auto rows = s->list(limit, offset);
        if (!rows)
            return std::unexpected(rows.error());
        // Starting from an array makes a page without rows come out as [] and not null.
        auto out = Json::array();
        for (auto const& row : *rows)
            out.push_back(storage::to_json(row));
        return out;
    });
    co_return co_await std::move(task);
}

boost::asio::awaitable<CommandResult> get_latency_stats_command(AppHandle& app, Json)
{
    auto store = managed(app.state().history, "get_latency_stats", "the history store");
    if (!store)
        co_return std::unexpected(store.error());
    auto task = on_blocking_pool(app, [s = *store]() -> CommandResult {
        auto stats = s->latency_stats();
        if (!stats)
            return std::unexpected(stats.error());
        return Json(storage::to_json(*stats));
    });
    co_return co_await std::move(task);
}

boost::asio::awaitable<CommandResult> clear_history_command(AppHandle& app, Json)
{
    auto store = managed(app.state().history, "clear_history", "the history store");
    if (!store)
        co_return std::unexpected(store.error());
    auto task = on_blocking_pool(app, [s = *store]() -> CommandResult {
        if (auto r = s->clear(); !r)
            return std::unexpected(r.error());
        // Success has nothing to report, so the result is JSON null.
        return Json(nullptr);
    });
    co_return co_await std::move(task);
}

}
