#include "output/output_text.hpp"

#include "core/log.hpp"
#include "output/blocking.hpp"
#include "output/clipboard.hpp"
#include "output/keyboard.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <memory>

namespace sayo::output {

asio::awaitable<std::expected<Delivery, std::string>> output_text(asio::thread_pool& pool, platform::Desktop desktop, std::string text,
    std::string output_mode)
{
    if (output_mode != "keyboard") {
        auto paste = paste_text(pool, desktop, text);
        auto pasted = co_await std::move(paste);
        if (!pasted)
            co_return std::unexpected(pasted.error().display());
        co_return Delivery {DeliveryMethod::Pasted, std::nullopt};
    }
    if (desktop.typing == platform::TypingPath::Clipboard) {
        log().warn("Keyboard output is not available on this desktop, leaving the text on the clipboard");
        auto copy = copy_text(pool, desktop, text);
        auto copied = co_await std::move(copy);
        if (!copied)
            co_return std::unexpected(copied.error().display());
        co_return Delivery {DeliveryMethod::LeftOnClipboard, DeliveryWarning {"output_wayland_unsupported", std::nullopt}};
    }
    auto part = std::make_shared<TypedPart>();
    auto type = on_blocking_pool(pool, [desktop, text, part] { return type_text_now(desktop, text, *part); });
    auto typed = co_await std::move(type);
    if (typed)
        co_return Delivery {DeliveryMethod::Typed, std::nullopt};
    auto const& k = typed.error();
    if (part->unknown) {
        // Keys went out that the target may or may not have taken: pasting the rest could put
        // part of the text in twice. The whole text goes on the clipboard for the user to paste
        // over what arrived.
        log().warn("Keyboard output failed: {}; it is not known how much of the text arrived, so the whole text is left "
                   "on the clipboard without pasting it",
            k.display());
        auto copy = copy_text(pool, desktop, text);
        auto copied = co_await std::move(copy);
        if (!copied)
            co_return std::unexpected(fmt::format("Both keyboard ({}) and clipboard ({}) output failed", k.display(), copied.error().display()));
        co_return Delivery {DeliveryMethod::LeftOnClipboard, DeliveryWarning {"output_fallback_clipboard", k.display()}};
    }
    auto const rest = text.substr(std::min(part->bytes, text.size()));
    if (!types_anything(rest)) {
        // Everything went out before the failure (a modifier's release after the last key):
        // pasting nothing would only replace what the user had copied.
        log().warn("Keyboard output failed after the whole text went out: {}", k.display());
        co_return Delivery {DeliveryMethod::Typed, std::nullopt};
    }
    log().warn("Keyboard output failed: {}, falling back to clipboard", k.display());
    // What was typed stays in the target: paste only the rest, or it would appear twice.
    auto paste = paste_text(pool, desktop, rest);
    auto pasted = co_await std::move(paste);
    if (!pasted)
        co_return std::unexpected(fmt::format("Both keyboard ({}) and clipboard ({}) output failed", k.display(), pasted.error().display()));
    log().info("Output fell back to clipboard");
    co_return Delivery {DeliveryMethod::Pasted, DeliveryWarning {"output_fallback_clipboard", k.display()}};
}

}
