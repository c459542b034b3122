#include "output/keyboard.hpp"

#include "core/log.hpp"
#include "output/blocking.hpp"

#include <algorithm>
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

// A control character other than a line break has no key that types it: the keys bound to them
// act instead (Tab moves the focus to the next field of a form, BackSpace and Escape edit or
// close). A tab is typed as a space, so the words stay apart without the focus leaving the
// target; the rest are left out.
bool left_out(char byte)
{
    auto const b = static_cast<unsigned char>(byte);
    return (b < 0x20 && byte != '\t') || b == 0x7f;
}

// What is typed for `group`: tabs as spaces, the other controls left out.
std::string typable(std::string_view group)
{
    std::string out;
    out.reserve(group.size());
    for (char byte : group)
        if (!left_out(byte))
            out += byte == '\t' ? ' ' : byte;
    return out;
}

// Bytes of `group` behind the first `typed` bytes of typable(group).
std::size_t source_bytes(std::string_view group, std::size_t typed)
{
    std::size_t i = 0;
    for (; i < group.size() && typed > 0; ++i)
        if (!left_out(group[i]))
            --typed;
    return i;
}

}

bool types_anything(std::string_view text)
{
    return std::ranges::any_of(text, [](char byte) { return byte == '\n' || byte == '\r' || !left_out(byte); });
}

std::expected<void, AppError> type_text_now(platform::Desktop const& desktop, std::string_view text)
{
    TypedPart typed;
    return type_text_now(desktop, text, typed);
}

std::expected<void, AppError> type_text_now(platform::Desktop const& desktop, std::string_view text, TypedPart& typed)
{
    typed = {};
    auto const opening = std::chrono::steady_clock::now();
    auto injector = desktop.input();
    if (!injector)
        return std::unexpected(AppError::output(fmt::format("Failed to create input injector: {}", injector.error())));
    auto& keys = **injector;
    log().debug("Keyboard output ready to type ({} µs to open it)",
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - opening).count());

    // Shift is let go even when Return fails: a Shift left down would change every key the
    // user types next. A break whose Return went out counts as typed even when Shift's release
    // failed after it.
    auto line_break = [&](std::size_t bytes) -> std::expected<void, std::string> {
        if (auto r = keys.key(platform::Key::shift(), platform::KeyDirection::Press); !r) {
            typed.unknown = keys.failed_part().unknown;
            return r;
        }
        auto clicked = keys.key(platform::Key::enter(), platform::KeyDirection::Click);
        bool const clicked_unknown = !clicked && keys.failed_part().unknown;
        auto released = keys.key(platform::Key::shift(), platform::KeyDirection::Release);
        if (!clicked) {
            typed.unknown = clicked_unknown;
            return clicked;
        }
        typed.bytes += bytes;
        if (!released)
            typed.unknown = keys.failed_part().unknown;
        return released;
    };

    // A line ends at "\n", "\r\n" or a lone "\r"; each is one line break.
    std::string_view rest = text;
    while (true) {
        auto const end = rest.find_first_of("\r\n");
        std::string_view line = rest.substr(0, end);
        while (!line.empty()) {
            auto n = prefix_of_chars(line, group_chars);
            auto const group = line.substr(0, n);
            if (auto const keys_text = typable(group); !keys_text.empty()) {
                if (auto injected = keys.text(keys_text); !injected) {
                    auto const part = keys.failed_part();
                    typed.bytes += source_bytes(group, std::min(part.sent, keys_text.size()));
                    typed.unknown = part.unknown;
                    return std::unexpected(AppError::output(fmt::format("Failed to type text: {}", injected.error())));
                }
                if (typed.bytes == 0)
                    log().debug("Keyboard output typed its first characters");
                desktop.pause(group_pause);
            }
            typed.bytes += n;
            line.remove_prefix(n);
        }
        if (end == std::string_view::npos)
            break;
        std::size_t const break_bytes = rest.substr(end, 2) == "\r\n" ? 2 : 1;
        if (auto broke = line_break(break_bytes); !broke)
            return std::unexpected(AppError::output(fmt::format("Key error: {}", broke.error())));
        rest.remove_prefix(end + break_bytes);
    }
    return {};
}

asio::awaitable<std::expected<void, AppError>> type_text(asio::thread_pool& pool, platform::Desktop desktop, std::string text)
{
    return on_blocking_pool(pool, [desktop = std::move(desktop), text = std::move(text)] { return type_text_now(desktop, text); });
}

}
