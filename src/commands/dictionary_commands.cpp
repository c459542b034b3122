/*
 * Lists, adds and removes dictionary entries for the pages. Each handler decodes what arguments it
 * takes, looks up the store in the application state and then runs the store call through the
 * blocking pool, turning the outcome into JSON or an error text.
 */
#include "commands/dictionary_commands.hpp"

#include "commands/args.hpp"
#include "storage/dictionary_store.hpp"

namespace sayo::commands {

namespace {

// Adding and removing have no value to return, so success becomes null and the store's error text
// is passed on unchanged.
CommandResult null_or_error(std::expected<void, std::string> r)
{
    if (!r)
        return std::unexpected(r.error());
    return Json(nullptr);
}

}

boost::asio::awaitable<CommandResult> get_dictionary_command(AppHandle& app, Json)
{
    auto store = managed(app.state().dictionary, "get_dictionary", "the dictionary store");
    if (!store)
        co_return std::unexpected(store.error());
    auto task = on_blocking_pool(app, [s = *store]() -> CommandResult {
        auto entries = s->list();
        if (!entries)
            return std::unexpected(entries.error());
        // Created as an array explicitly, because a default Json is null and an empty dictionary
        // must still reach the page as [].
        auto out = Json::array();
        for (auto const& e : *entries)
            out.push_back(storage::to_json(e));
        return out;
    });
    co_return co_await std::move(task);
}

boost::asio::awaitable<CommandResult> add_dictionary_entry_command(AppHandle& app, Json args)
{
    Args decode("add_dictionary_entry", args);
    auto word = decode.text("word");
    if (!word)
        co_return std::unexpected(word.error());
    // Omitting the pronunciation or sending null gives the store an empty optional, but a value of
    // another type, such as 5, fails the command.
    auto pronunciation = decode.optional_text("pronunciation");
    if (!pronunciation)
        co_return std::unexpected(pronunciation.error());
    auto store = managed(app.state().dictionary, "add_dictionary_entry", "the dictionary store");
    if (!store)
        co_return std::unexpected(store.error());
    auto task = on_blocking_pool(app, [s = *store, w = std::move(*word), p = std::move(*pronunciation)]() -> CommandResult {
        return null_or_error(s->add(w, p));
    });
    co_return co_await std::move(task);
}

boost::asio::awaitable<CommandResult> remove_dictionary_entry_command(AppHandle& app, Json args)
{
    auto id = Args("remove_dictionary_entry", args).i64("id");
    if (!id)
        co_return std::unexpected(id.error());
    auto store = managed(app.state().dictionary, "remove_dictionary_entry", "the dictionary store");
    if (!store)
        co_return std::unexpected(store.error());
    // Only the type of the id is checked here; what happens for an id with no entry is decided by
    // the store's remove.
    auto task = on_blocking_pool(app, [s = *store, id = *id]() -> CommandResult { return null_or_error(s->remove(id)); });
    co_return co_await std::move(task);
}

}
