#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sayo::platform {

// The system clipboard, plain text only. Blocking calls, callable from any thread.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // None when the clipboard holds no text or cannot be read.
    virtual std::optional<std::string> read_text() = 0;
    // Replaces the clipboard's content with `utf8` as plain text.
    virtual std::expected<void, std::string> set_text(std::string_view utf8) = 0;

    // For giving the user's own clipboard back after a paste: how often programs have fetched the
    // text last set so far, and a wait for a fetch beyond `mark` (the target handling the paste).
    enum class Fetch : std::uint8_t {
        Fetched,
        // Another owner took the clipboard meanwhile: what is there now is not ours to replace.
        Replaced,
        TimedOut,
        // This clipboard cannot tell (the wait returns at once).
        Unknown,
    };
    virtual std::uint64_t fetches() { return 0; }
    virtual Fetch wait_for_fetch(std::uint64_t mark, std::chrono::milliseconds limit)
    {
        (void)mark;
        (void)limit;
        return Fetch::Unknown;
    }
};

}
