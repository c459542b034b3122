#pragma once

#include "core/app_error.hpp"
#include "core/runtime.hpp"
#include "platform/desktop.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace sayo::output {

// Puts `text` on the clipboard (for good: the previous content is not restored), lets the
// owner change settle for 20 ms, then sends Control+V.
std::expected<void, AppError> paste_text_now(platform::Desktop const& desktop, std::string_view text);

// Only puts `text` on the clipboard, for desktops that take no synthesised keys from us.
std::expected<void, AppError> copy_text_now(platform::Desktop const& desktop, std::string_view text);

// paste_text_now on the blocking pool. Not a coroutine: safe to call inside a co_await.
asio::awaitable<std::expected<void, AppError>> paste_text(asio::thread_pool& pool, platform::Desktop desktop, std::string text);
asio::awaitable<std::expected<void, AppError>> copy_text(asio::thread_pool& pool, platform::Desktop desktop, std::string text);

}
