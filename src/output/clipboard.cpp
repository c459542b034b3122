/*
 * Delivers text through the clipboard, either leaving it there or following it with a synthesised
 * Control+V. The paste path starts with the copy path, so a paste that fails at a later step still
 * leaves the text on the clipboard. The awaitable variants move the desktop and the string into a
 * closure for the blocking pool, which keeps both alive while the blocking calls read them by
 * reference and view.
 */
#include "output/clipboard.hpp"

#include "output/blocking.hpp"

#include <fmt/format.h>

namespace sayo::output {

std::expected<void, AppError> copy_text_now(platform::Desktop const& desktop, std::string_view text)
{
    if (auto set = desktop.clipboard->set_text(text); !set)
        return std::unexpected(AppError::output(fmt::format("Failed to set clipboard: {}", set.error())));
    return {};
}

std::expected<void, AppError> paste_text_now(platform::Desktop const& desktop, std::string_view text)
{
    if (auto copied = copy_text_now(desktop, text); !copied)
        return copied;
    // The target asks the new owner for the text when it handles the paste; give the ownership
    // change time to reach it first.
    desktop.pause(std::chrono::milliseconds(20));

    auto injector = desktop.input();
    if (!injector)
        return std::unexpected(AppError::output(fmt::format("Failed to create input injector: {}", injector.error())));
    auto& keys = **injector;
    // If Control cannot be pressed, no V is sent: without the modifier it would type a plain "v"
    // into the target.
    if (auto press = keys.key(platform::Key::control(), platform::KeyDirection::Press); !press)
        return std::unexpected(AppError::output(fmt::format("Key press error: {}", press.error())));
    // Control is released even when the click failed, so it does not stay held down.
    auto click = keys.key(platform::Key::of(U'v'), platform::KeyDirection::Click);
    auto release = keys.key(platform::Key::control(), platform::KeyDirection::Release);
    // The click error wins when both steps failed, because it means that the paste itself did not
    // happen; the release error is then dropped.
    if (!click)
        return std::unexpected(AppError::output(fmt::format("Key click error: {}", click.error())));
    if (!release)
        return std::unexpected(AppError::output(fmt::format("Key release error: {}", release.error())));
    return {};
}

asio::awaitable<std::expected<void, AppError>> paste_text(asio::thread_pool& pool, platform::Desktop desktop, std::string text)
{
    return on_blocking_pool(pool, [desktop = std::move(desktop), text = std::move(text)] { return paste_text_now(desktop, text); });
}

asio::awaitable<std::expected<void, AppError>> copy_text(asio::thread_pool& pool, platform::Desktop desktop, std::string text)
{
    return on_blocking_pool(pool, [desktop = std::move(desktop), text = std::move(text)] { return copy_text_now(desktop, text); });
}

}
