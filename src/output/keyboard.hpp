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

// As above; `typed` ends as the length in bytes of the part of `text` that surely went out
// (whole groups and line breaks), so that a fallback delivers only the rest. A group whose
// injection failed may have gone out in part: it counts as not typed.
std::expected<void, AppError> type_text_now(platform::Desktop const& desktop, std::string_view text, std::size_t& typed);

// type_text_now on the blocking pool. Not a coroutine: safe to call inside a co_await.
asio::awaitable<std::expected<void, AppError>> type_text(asio::thread_pool& pool, platform::Desktop desktop, std::string text);

}
