#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sayo::text {

// Number of Unicode code points in UTF-8 text (continuation bytes are not counted).
std::size_t count_chars(std::string_view utf8);

// Removes Unicode white space (White_Space property) at both ends.
std::string_view trim(std::string_view utf8);


}
