/*
 * Takes the JSON messages the pages post, turns each into a call on the shell, a command or the
 * settings store, and wraps the outcome with ok() or err(). handle() checks the message's shape
 * and branches on `kind`; invoke() and store_set() take over the two kinds whose work may leave
 * the UI thread. Such work runs on the runtime's executor or its blocking pool and hands its
 * answer to shell.post(), which carries the reply back. Input is checked before anything is acted
 * on, and each failed check replies and stops there.
 */
#include "app/bridge.hpp"

#include "app/url_policy.hpp"
#include "commands/command.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "storage/config_manager.hpp"
#include "storage/settings_store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

namespace sayo::app {

namespace {

using Json = nlohmann::ordered_json;

std::expected<std::string, std::string> text_field(Json const& message, char const* name)
{
    auto it = message.find(name);
    // A missing field and one of another type give the same error. The lookup of `kind` for the
    // text would throw if `kind` were not a string; handle() has ruled that out before any call
    // here.
    if (it == message.end() || !it->is_string())
        return std::unexpected(fmt::format("bridge message `{}` needs the text field `{}`", message.value("kind", ""), name));
    return it->get<std::string>();
}

Json const& object_field(Json const& message, char const* name)
{
    // The function returns a reference, so the fallback has to outlive the call. Otherwise the
    // result points into `message` and is valid only as long as it is.
    static Json const empty = Json::object();
    auto it = message.find(name);
    return it != message.end() && it->is_object() ? *it : empty;
}

}

bool is_event_name(std::string_view name)
{
    auto valid_part = [](std::string_view part) {
        return !part.empty() && std::ranges::all_of(part, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
    };
    // Only the first colon splits the name: "stt:final" passes as "stt" and "final", while "a:b:c"
    // leaves "b:c" as its second part and is refused. ":final" fails on its empty first part; a
    // name without a colon is accepted.
    auto colon = name.find(':');
    if (colon == std::string_view::npos)
        return valid_part(name);
    return valid_part(name.substr(0, colon)) && valid_part(name.substr(colon + 1));
}

void Bridge::handle(WindowLabel from, Json const& message, Reply reply)
{
    // The order matters: reading an absent key from a const JSON object is undefined, so
    // contains() has to come before message["kind"].
    if (!message.is_object() || !message.contains("kind") || !message["kind"].is_string()) {
        reply(err("a bridge message is an object with a text field `kind`"));
        return;
    }
    auto const kind = message["kind"].get<std::string>();
    auto& shell = m_app.shell();

    if (kind == "invoke") {
        invoke(message, std::move(reply));
    } else if (kind == "window") {
        auto op = text_field(message, "op");
        if (!op) {
            reply(err(op.error()));
            return;
        }
        auto result = shell.window_op(from, *op, object_field(message, "args"));
        reply(result ? ok(std::move(*result)) : err(result.error()));
    } else if (kind == "main_window") {
        auto op = text_field(message, "op");
        if (!op) {
            reply(err(op.error()));
        } else if (*op == "show" || *op == "setFocus") {
            // A main window closed without close-to-tray is made again by show_main().
            *op == "show" ? shell.show_main() : shell.focus_main();
            reply(ok(nullptr));
        } else {
            reply(err(fmt::format("unknown main window operation `{}`", *op)));
        }
    } else if (kind == "emit_to") {
        auto window = text_field(message, "window");
        auto event = text_field(message, "event");
        // When both fields are wrong, only the error about `window` is reported.
        if (!window || !event) {
            reply(err(!window ? window.error() : event.error()));
            return;
        }
        auto label = parse_window_label(*window);
        if (!label) {
            reply(err(fmt::format("unknown window `{}`", *window)));
            return;
        }
        if (!is_event_name(*event)) {
            reply(err(fmt::format("invalid event name `{}`", *event)));
            return;
        }
        // A message without a payload still emits its event, with null as the payload.
        shell.emit_to(*label, *event, message.contains("payload") ? message["payload"] : Json(nullptr));
        reply(ok(nullptr));
    } else if (kind == "store_get") {
        auto key = text_field(message, "key");
        if (!key) {
            reply(err(key.error()));
            return;
        }
        auto const& stores = m_app.state().stores;
        if (!stores) {
            reply(err("the settings store is not open"));
            return;
        }
        auto store = stores->open(storage::settings_file_name);
        if (!store) {
            reply(err(store.error()));
            return;
        }
        // A key that was never stored answers ok with null, not an error, so the page sees the
        // same as for a stored null.
        reply(ok((*store)->get(*key).value_or(Json(nullptr))));
    } else if (kind == "store_set") {
        store_set(message, std::move(reply));
    } else if (kind == "open_url") {
        auto url = text_field(message, "url");
        if (!url) {
            reply(err(url.error()));
        } else if (!is_web_url(*url)) {
            log().warn("Refused to open a URL that is not http or https: {}", *url);
            reply(err("only http and https URLs can be opened"));
        } else {
            auto opened = shell.open_url(*url);
            reply(opened ? ok(nullptr) : err(opened.error()));
        }
    } else if (kind == "exit") {
        auto code = message.find("code");
        int exit_code = 0;
        // Anything but a JSON integer leaves the code at 0: both "3" as text and 3.5 exit with 0.
        if (code != message.end() && code->is_number_integer())
            exit_code = code->get<int>();
        // Answered before the exit is asked for, so the reply does not depend on what exit()
        // leaves running.
        reply(ok(nullptr));
        shell.exit(exit_code);
    } else {
        reply(err(fmt::format("unknown bridge message kind `{}`", kind)));
    }
}

void Bridge::invoke(Json const& message, Reply reply)
{
    auto name = text_field(message, "cmd");
    if (!name) {
        reply(err(name.error()));
        return;
    }
    auto const* command = commands::find_command(*name);
    if (!command) {
        reply(err(fmt::format("unknown command `{}`", *name)));
        return;
    }
    // A copy, which an asynchronous handler can take over by move while `message` stays untouched.
    // Absent and null arguments both become an empty object, so handlers are given an object in
    // every case; an array or a text is refused.
    auto args = message.contains("args") ? message["args"] : Json::object();
    if (args.is_null())
        args = Json::object();
    if (!args.is_object()) {
        reply(err(fmt::format("the arguments of command `{}` must be an object", *name)));
        return;
    }
    // A synchronous handler runs right here and holds up the UI thread until it returns.
    if (auto const* sync = std::get_if<commands::SyncHandler>(&command->handler)) {
        auto result = (*sync)(m_app, args);
        reply(result ? ok(std::move(*result)) : err(result.error()));
        return;
    }
    auto runtime = m_app.state().runtime;
    if (!runtime) {
        reply(err(fmt::format("{} needs the asynchronous runtime, which this process does not run", *name)));
        return;
    }
    // The completion handler below keeps a reference to the shell, which must therefore outlive
    // the tasks spawned here.
    auto& shell = m_app.shell();
    // The handler is called here, in the order the messages came; its task runs on the runtime.
    auto task = std::get<commands::AsyncHandler>(command->handler)(m_app, std::move(args));
    asio::co_spawn(runtime->executor(), std::move(task),
        [&shell, reply = std::move(reply), cmd = *name](std::exception_ptr failure, commands::CommandResult result) mutable {
            // The failure is looked at first, because after an exception `result` holds no outcome
            // of the command. The page is told the command's name, not the exception's text.
            Json answer;
            if (failure)
                answer = err(fmt::format("command `{}` failed unexpectedly", cmd));
            else
                answer = result ? ok(std::move(*result)) : err(std::move(result.error()));
            shell.post([reply = std::move(reply), answer = std::move(answer)]() mutable { reply(std::move(answer)); });
        });
}

void Bridge::store_set(Json const& message, Reply reply)
{
    auto key = text_field(message, "key");
    if (!key) {
        reply(err(key.error()));
        return;
    }
    auto const& state = m_app.state();
    // The runtime is needed as well as the stores, since its pool does the saving; without it the
    // value is not even set.
    if (!state.stores || !state.runtime) {
        reply(err("the settings store is not open"));
        return;
    }
    auto store = state.stores->open(storage::settings_file_name);
    if (!store) {
        reply(err(store.error()));
        return;
    }
    // Has to stand before set(), or a page could replace the configuration behind ConfigManager's
    // caches.
    if (*key == storage::app_config_key) {
        // The configuration has one writer, ConfigManager, with its normalising and its caches.
        reply(err("`app_config` is written through update_config"));
        return;
    }
    (*store)->set(*key, message.contains("value") ? message["value"] : Json(nullptr));
    // The write (temp file, fsync, rename) goes to the blocking pool; the reply comes back here.
    auto& shell = m_app.shell();
    // The task carries its own copy of the store handle and the reply, as this function has
    // returned by the time it may run. Only save() happens on the pool; set() was already done on
    // the calling thread.
    asio::post(state.runtime->blocking_pool(), [&shell, s = *store, reply = std::move(reply)]() mutable {
        auto saved = s->save();
        Json answer = saved ? ok(nullptr) : err(saved.error());
        shell.post([reply = std::move(reply), answer = std::move(answer)]() mutable { reply(std::move(answer)); });
    });
}

}
