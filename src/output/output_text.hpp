#pragma once

#include "core/runtime.hpp"
#include "platform/desktop.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace sayo::output {

// How the text reached the user.
enum class DeliveryMethod : std::uint8_t {
    Typed,
    Pasted,
    // Only put on the clipboard, for the user to paste (a session that takes no keys from us, or
    // typing that stopped without knowing how much of the text arrived).
    LeftOnClipboard,
    // Written to a stream in place of a program (the command line's standard output).
    Written,
};

// What the user should know about a delivery that still succeeded: "output_fallback_clipboard"
// (typing failed, the rest of the text was pasted, or, when it is not known how much of it
// arrived, the whole text left on the clipboard; the details say why typing failed) or
// "output_wayland_unsupported" (keyboard mode left the text on the clipboard: a Wayland desktop
// with no typing path).
struct DeliveryWarning {
    std::string code;
    std::optional<std::string> details;

    bool operator==(DeliveryWarning const&) const = default;
};

struct Delivery {
    DeliveryMethod method {DeliveryMethod::Typed};
    std::optional<DeliveryWarning> warning;

    bool operator==(Delivery const&) const = default;
};

// Delivers `text` by typing ("output_mode" exactly "keyboard") or by pasting (anything else),
// falling back from typing to pasting the part not yet typed. Where no typing path works (a
// Wayland desktop with neither a virtual keyboard nor the RemoteDesktop portal), keyboard mode
// leaves the text on the clipboard. Says what
// happened and sends nothing itself; the error is the text to report as "Output failed: {error}".
//
// A coroutine with by-value arguments: create the awaitable in a statement of its own, then
// co_await it (g++ 12 may destroy such arguments twice inside a co_await expression).
asio::awaitable<std::expected<Delivery, std::string>> output_text(asio::thread_pool& pool, platform::Desktop desktop, std::string text,
    std::string output_mode);

}
