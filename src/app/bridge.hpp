#pragma once

#include "app/desktop_app.hpp"

#include <functional>
#include <nlohmann/json.hpp>

namespace sayo::app {

// The page → native half of the wire protocol. Each message a page posts is one JSON object
// with a "kind" ("invoke", "window", "main_window", "emit_to", "store_get", "store_set",
// "open_url", "exit"); each gets exactly one reply, {"ok": VALUE} or {"err": "TEXT"}, always
// delivered on the UI thread. Synchronous commands and window operations answer inside
// handle(); asynchronous commands and store writes answer later.
class Bridge {
public:
    using Json = nlohmann::ordered_json;
    using Reply = std::function<void(Json reply)>;

    explicit Bridge(DesktopApp& app) : m_app(app) {}

    // Called on the UI thread with a message from the page of `from`.
    void handle(WindowLabel from, Json const& message, Reply reply);

    static Json ok(Json value) { return Json {{"ok", std::move(value)}}; }
    static Json err(std::string text) { return Json {{"err", std::move(text)}}; }

private:
    void invoke(Json const& message, Reply reply);
    void store_set(Json const& message, Reply reply);

    DesktopApp& m_app;
};

// True for an event name the pages can subscribe to ("domain:name" in lower case and "_").
bool is_event_name(std::string_view name);

}
