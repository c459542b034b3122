#pragma once

#include "core/app_error.hpp"
#include "core/runtime.hpp"

#include <exception>
#include <expected>
#include <fmt/format.h>

namespace sayo::output {

// Runs `work` on the blocking pool. A result the pool thread cannot deliver (the work threw)
// becomes an Output error, so nothing but values leaves the output layer.
template<typename F>
asio::awaitable<std::expected<void, AppError>> on_blocking_pool(asio::thread_pool& pool, F work)
{
    return asio::co_spawn(
        pool.get_executor(),
        [work = std::move(work)]() mutable -> asio::awaitable<std::expected<void, AppError>> {
            try {
                co_return work();
            } catch (std::exception const& e) {
                co_return std::unexpected(AppError::output(fmt::format("Spawn blocking error: {}", e.what())));
            } catch (...) {
                co_return std::unexpected(AppError::output("Spawn blocking error: unknown exception"));
            }
        },
        asio::use_awaitable);
}

}
