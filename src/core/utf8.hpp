#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace sayo::text {

// Length of the well-formed UTF-8 sequence at the start of `s` (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when it is malformed or cut short.
std::size_t utf8_sequence_length(std::string_view s);

bool is_valid_utf8(std::string_view bytes);

// The character at the start of `s`: its code point and its length in bytes. A malformed or cut
// sequence decodes as U+FFFD of length 1, so a loop that advances by `length` always ends.
struct DecodedChar {
    char32_t code_point;
    std::size_t length;
};
DecodedChar decode_utf8(std::string_view s);

// Calls `f` with every code point of `s`, malformed bytes as U+FFFD (one per byte).
template<typename F>
void for_each_code_point(std::string_view s, F&& f)
{
    while (!s.empty()) {
        auto const c = decode_utf8(s);
        f(c.code_point);
        s.remove_prefix(c.length);
    }
}

// The first `max_bytes` bytes of `s` made whole: every character that *begins* before byte
// `max_bytes` is kept (so at most three bytes more), never a split one, and the result is valid
// UTF-8 (malformed bytes become U+FFFD).
std::string utf8_prefix(std::string_view s, std::size_t max_bytes);

// A value quoted in an error message: valid UTF-8 and at most about `max_bytes` long. A longer
// value is cut and marked with "… (N bytes)", so a 130 KB setting cannot flood a message.
std::string quote_for_message(std::string_view value, std::size_t max_bytes = 120);

// Text from outside (a server, a window title, a file another tool wrote) made safe to pass on:
// every byte sequence that is not valid UTF-8 becomes U+FFFD, and the result keeps at most
// `max_chars` code points.
std::string valid_utf8(std::string_view bytes,
                       std::size_t max_chars = std::numeric_limits<std::size_t>::max());

}
