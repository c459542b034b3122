#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sayo::platform {

// Window-system text made safe to pass on: every byte sequence that is not valid UTF-8 becomes
// U+FFFD, and the result keeps at most `max_chars` code points.
std::string valid_utf8(std::string_view bytes, std::size_t max_chars);

}
