#include "output/clipboard.hpp"

#include "core/log.hpp"
#include "output/blocking.hpp"

#include <fmt/format.h>

namespace sayo::output {

std::expected<void, AppError> copy_text_now(platform::Desktop const& desktop, std::string_view text)
{
    if (auto set = desktop.clipboard->set_text(text); !set)
        return std::unexpected(AppError::output(fmt::format("Failed to set clipboard: {}", set.error())));
    return {};
}

namespace {

// Puts the user's own text back once the target has fetched the pasted one. Restoring earlier
// would make the target paste the old text; restoring over a newer copy would lose that one.
void give_back(platform::Desktop const& desktop, std::string const& backup, std::uint64_t mark)
{
    using Fetch = platform::Clipboard::Fetch;
    switch (desktop.clipboard->wait_for_fetch(mark, std::chrono::seconds(2))) {
    case Fetch::Replaced: return;
    case Fetch::Unknown: desktop.pause(std::chrono::milliseconds(500)); break;
    case Fetch::Fetched:
    case Fetch::TimedOut: break;
    }
    if (auto restored = desktop.clipboard->set_text(backup); !restored)
        log().warn("The clipboard's previous text could not be put back: {}", restored.error());
}

}

std::expected<void, AppError> paste_text_now(platform::Desktop const& desktop, std::string_view text)
{
    // The user's clipboard goes back to what it held once the paste is done.
    auto backup = desktop.clipboard->read_text();
    if (auto copied = copy_text_now(desktop, text); !copied)
        return copied;
    // The target asks the new owner for the text when it handles the paste; give the ownership
    // change time to reach it first.
    desktop.pause(std::chrono::milliseconds(20));

    auto injector = desktop.input();
    if (!injector)
        return std::unexpected(AppError::output(fmt::format("Failed to create input injector: {}", injector.error())));
    auto& keys = **injector;
    auto const mark = desktop.clipboard->fetches();
    if (auto press = keys.key(platform::Key::control(), platform::KeyDirection::Press); !press)
        return std::unexpected(AppError::output(fmt::format("Key press error: {}", press.error())));
    // Control is released even when the click failed, so it does not stay held down.
    auto click = keys.key(platform::Key::of(U'v'), platform::KeyDirection::Click);
    auto release = keys.key(platform::Key::control(), platform::KeyDirection::Release);
    if (!click)
        return std::unexpected(AppError::output(fmt::format("Key click error: {}", click.error())));
    if (!release)
        return std::unexpected(AppError::output(fmt::format("Key release error: {}", release.error())));
    if (backup && *backup != text)
        give_back(desktop, *backup, mark);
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
