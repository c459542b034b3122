#pragma once

#include "core/app_error.hpp"
#include "core/runtime.hpp"
#include "platform/desktop.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace sayo::output {

// Types `text` into the focused program: each line in groups of at most 200 characters with a
// 5 ms pause after each group (so long texts do not overrun the target's input queue), and a
// line break as Shift+Return. Stops at the first failure; what was typed stays typed.
std::expected<void, AppError> type_text_now(platform::Desktop const& desktop, std::string_view text);

// type_text_now on the blocking pool. Not a coroutine: safe to call inside a co_await.
asio::awaitable<std::expected<void, AppError>> type_text(asio::thread_pool& pool, platform::Desktop desktop, std::string text);

}
