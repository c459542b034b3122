/*
 * Types UTF-8 text through a freshly opened input injector, line by line and in bounded groups of
 * code points. Progress is counted in bytes of the original string and grows only after a group or
 * line break has succeeded, so on failure it marks where the undelivered rest begins. The pauses
 * block the calling thread, and the awaitable variant therefore runs the whole job on the blocking
 * pool.
 */
#include "output/keyboard.hpp"

#include "core/log.hpp"
#include "output/blocking.hpp"

#include <fmt/format.h>

namespace sayo::output {

namespace {

constexpr std::size_t group_chars = 200;
constexpr auto group_pause = std::chrono::milliseconds(5);

// True for every byte except a UTF-8 continuation byte (10xxxxxx). In "é", the bytes C3 A9, C3
// masks to C0 and starts a character, while A9 masks to 80 and does not.
bool starts_character(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

// Byte length of the first `chars` code points of `line` (or all of it).
std::size_t prefix_of_chars(std::string_view line, std::size_t chars)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (starts_character(line[i])) {
            // Stopping at the start of the next character, not at the last counted one, keeps that
            // one's continuation bytes in the prefix. For "aéb" and 2 the result is 3, the offset
            // of "b". With a non-zero `chars` and a non-empty line the result is at least 1, so
            // the typing loop always advances.
            if (seen == chars)
                return i;
            ++seen;
        }
    }
    return line.size();
}

}

std::expected<void, AppError> type_text_now(platform::Desktop const& desktop, std::string_view text)
{
    std::size_t typed = 0;
    return type_text_now(desktop, text, typed);
}

std::expected<void, AppError> type_text_now(platform::Desktop const& desktop, std::string_view text, std::size_t& typed)
{
    // Reset before anything can fail, so a caller reads 0 when the injector does not open.
    typed = 0;
    auto const opening = std::chrono::steady_clock::now();
    auto injector = desktop.input();
    if (!injector)
        return std::unexpected(AppError::output(fmt::format("Failed to create input injector: {}", injector.error())));
    auto& keys = **injector;
    log().debug("Keyboard output ready to type ({} µs to open it)",
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - opening).count());

    // Shift is let go even when Return fails: a Shift left down would change every key the
    // user types next.
    auto line_break = [&]() -> std::expected<void, std::string> {
        if (auto r = keys.key(platform::Key::shift(), platform::KeyDirection::Press); !r)
            return r;
        auto clicked = keys.key(platform::Key::enter(), platform::KeyDirection::Click);
        auto released = keys.key(platform::Key::shift(), platform::KeyDirection::Release);
        return clicked ? released : clicked;
    };

    std::string_view rest = text;
    while (true) {
        auto newline = rest.find('\n');
        // Without a newline `find` gives npos, and `substr` then takes all that is left. An empty
        // line skips the inner loop, so "\n\n" becomes two line breaks.
        std::string_view line = rest.substr(0, newline);
        while (!line.empty()) {
            auto n = prefix_of_chars(line, group_chars);
            if (auto injected = keys.text(line.substr(0, n)); !injected)
                return std::unexpected(AppError::output(fmt::format("Failed to type text: {}", injected.error())));
            if (typed == 0)
                log().debug("Keyboard output typed its first characters");
            typed += n;
            desktop.pause(group_pause);
            line.remove_prefix(n);
        }
        if (newline == std::string_view::npos)
            break;
        if (auto broke = line_break(); !broke)
            return std::unexpected(AppError::output(fmt::format("Key error: {}", broke.error())));
        // The newline byte counts once Return and the release of Shift have both succeeded. If
        // "cd" fails in "ab\ncd", `typed` stays at 3.
        typed += 1;
        rest.remove_prefix(newline + 1);
    }
    return {};
}

asio::awaitable<std::expected<void, AppError>> type_text(asio::thread_pool& pool, platform::Desktop desktop, std::string text)
{
    return on_blocking_pool(pool, [desktop = std::move(desktop), text = std::move(text)] { return type_text_now(desktop, text); });
}

}
