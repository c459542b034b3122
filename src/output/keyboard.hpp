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
// line break ("\n", "\r\n" or a lone "\r") as Shift+Return. A tab is typed as a space (the Tab
// key would move the focus out of a form's field); other control characters are left out.
// Stops at the first failure; what was typed stays typed.
std::expected<void, AppError> type_text_now(platform::Desktop const& desktop, std::string_view text);

// Whether typing `text` would send any key: false for an empty text and one of control
// characters that are left out.
bool types_anything(std::string_view text);

// How far typing got: the length in bytes of the part of the text that surely went out, and
// whether keys after it may have gone out as well (then what the target holds is not known).
struct TypedPart {
    std::size_t bytes {0};
    bool unknown {false};
};

// As above; `typed` ends as how far typing got, so that a fallback delivers only the rest (or,
// when that is not known, nothing the target might already have).
std::expected<void, AppError> type_text_now(platform::Desktop const& desktop, std::string_view text, TypedPart& typed);

// type_text_now on the blocking pool. Not a coroutine: safe to call inside a co_await.
asio::awaitable<std::expected<void, AppError>> type_text(asio::thread_pool& pool, platform::Desktop desktop, std::string text);

}
