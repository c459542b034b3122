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

// Text from outside (a server, a window title, a file another tool wrote) made safe to pass on:
// every byte sequence that is not valid UTF-8 becomes U+FFFD, and the result keeps at most
// `max_chars` code points.
std::string valid_utf8(std::string_view bytes,
                       std::size_t max_chars = std::numeric_limits<std::size_t>::max());

}
